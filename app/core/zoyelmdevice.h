#pragma once

#include "zodevice.h"

#include <QString>

#include <atomic>

class QXmlStreamWriter;

// The camera reached peer to peer: its stored record and its file. The
// connection (session, AV channel, control-message loops) builds on the
// fields kept here.
class ZoYELMDevice : public ZoDevice {
public:
    typedef void (*ConnectCallback)(void *context, int status);
    // Makes the live-stream input of a camera; set by the media layer.
    typedef ZoBasePlayerInput *(*PreviewInputFactory)(ZoYELMDevice *device);

    ZoYELMDevice();
    ZoYELMDevice(const ZoYELMDevice &other);
    ~ZoYELMDevice() override;

    int type() override;
    int checkInit() override;
    int init() override;
    int uninit() override;
    void cancelInit() override;
    bool isOnline() override;
    bool isConnected() override;
    const QString &displayName() override;
    const QString &deviceUid() override;
    void setDisplayName(const QString &name) override;
    void setDeviceUid(const QString &uid) override;
    bool isEqual(ZoDevice *other) override;
    int remove() override;
    int save() override;
    ZoBasePlayerInput *createPreviewInput() override;

    static void setPreviewInputFactory(PreviewInputFactory factory);

    // Camera file (one XML file per camera).
    int writeToFile(const QString &path);
    int readFromFile(const QString &path);
    void writeXml(QXmlStreamWriter &writer);
    void setAttribute(const QString &tag, const QString &text);
    // The file of this camera in the camera folder; empty for an unsafe UID.
    QString filePath();

    // A UID is used in file and folder names: 1 to 32 ASCII letters and
    // digits, nothing else.
    static bool isSafeUid(const QString &uid);
    static bool isValidDeviceCode(const QString &code);

    int deviceId() const { return _deviceId; }
    void setDeviceId(int id) { _deviceId = id; }
    const QString &name() const { return _name; }
    const QString &ip() const { return _ip; }
    const QString &uid() const { return _uid; }
    const QString &password() const { return _password; }
    int port() const { return _port; }
    int mode() const { return _mode; }
    double volume() const { return _volume; }
    int sid() const { return _sid.load(); }
    int avIndex() const { return _avIndex.load(); }
    unsigned char channel() const { return _channel.load(); }
    void setName(const QString &name) { _name = name; }
    void setIp(const QString &ip) { _ip = ip; }
    void setUid(const QString &uid) { _uid = uid; }
    void setPassword(const QString &password) { _password = password; }
    void setPort(int port) { _port = port; }
    void setMode(int mode) { _mode = mode; }
    void setVolume(double volume) { _volume = volume; }
    void setConnectCallback(void *context, ConnectCallback callback);

private:
    int _deviceId = -1;
    QString _name;
    QString _ip;
    QString _uid;
    QString _password;
    int _port = 0;
    int _mode = -1;
    double _volume = 1.0;

    std::atomic<bool> connecting{false};
    std::atomic<int> _sid{-1};
    std::atomic<int> _avIndex{-1};
    std::atomic<unsigned char> _channel{255};
    std::atomic<bool> sendLoop{false};
    std::atomic<bool> recvLoop{false};
    void *connectContext = nullptr;
    ConnectCallback connectCallback = nullptr;
};
