#pragma once

#include <QObject>
#include <QString>

class ZoBasePlayerInput;

// Abstract camera record used by the manager, the groups, the players and
// the screens.
class ZoDevice : public QObject {
    Q_OBJECT
public:
    explicit ZoDevice(QObject *parent = nullptr);
    ~ZoDevice() override;

    virtual int type() = 0;
    virtual int checkInit() = 0;
    virtual int init() = 0;
    virtual int uninit() = 0;
    virtual void cancelInit() = 0;
    virtual bool isOnline() = 0;
    virtual bool isConnected() = 0;
    virtual const QString &displayName();
    virtual const QString &deviceUid();
    virtual void setDisplayName(const QString &name);
    virtual void setDeviceUid(const QString &uid);
    virtual bool isEqual(ZoDevice *other);
    virtual bool equals(ZoDevice *other);
    virtual int remove();
    virtual int save();
    // A new live-stream input for this camera, owned by the caller.
    virtual ZoBasePlayerInput *createPreviewInput() = 0;

    bool operator==(const ZoDevice &other);

    // Highest camera id handed out so far ("device_max_id").
    static int getMaxDeviceId();
    static void setMaxDeviceId(int id);

    enum Kind { KindYELM = 1, KindOnvif = 2 };
};

// Bases of the control-message request and reply records.
class ZoDeviceRequest : public QObject {
    Q_OBJECT
public:
    explicit ZoDeviceRequest(QObject *parent = nullptr);
    ~ZoDeviceRequest() override;
};

class ZoDeviceResponse : public QObject {
    Q_OBJECT
public:
    explicit ZoDeviceResponse(QObject *parent = nullptr);
    ~ZoDeviceResponse() override;
};
