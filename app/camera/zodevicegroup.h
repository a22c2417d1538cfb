#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class ZoDevice;

// One entry of the camera list: a single camera (type 0) or a named group
// of cameras (type 1), stored as one XML file.
class ZoDeviceGroup : public QObject {
    Q_OBJECT
public:
    enum Type { SingleDevice = 0, Group = 1 };

    ZoDeviceGroup();
    explicit ZoDeviceGroup(ZoDevice *device);
    explicit ZoDeviceGroup(const QVector<ZoDevice *> &devices);
    // A new, unsaved copy (id and index -1).
    ZoDeviceGroup(const ZoDeviceGroup &other);
    ~ZoDeviceGroup() override;

    int groupId() const { return _groupId; }
    const QString &name() const { return _name; }
    void setName(const QString &name) { _name = name; }
    QVector<ZoDevice *> &devices() { return _devices; }
    const QVector<QString> &uids() const { return _uids; }
    ZoDevice *firstDevice() const;
    bool hasUids() const { return !_uids.isEmpty(); }
    bool isNameEmpty() const { return _name.isEmpty(); }

    bool isEqual(ZoDeviceGroup *other);
    // Names the group file: the id for a group, the camera's UID for a
    // single camera (the first stored UID when its camera is missing);
    // empty when there is no usable name.
    QString key();
    void updateFrom(const ZoDeviceGroup &other);
    void swapUids(int i, int j);
    void swapDevices(int i, int j);
    void clear();
    QVector<ZoDeviceGroup *> groupsContaining(const QVector<ZoDeviceGroup *> &all);

    bool save();
    bool readFromFile(const QString &path);
    bool remove();

    static int getMaxGroupId();
    static void setMaxGroupId(int id);

    // The mosaic is built again at the next thumbPath.
    void invalidateThumb() { thumbValid = false; }
    QString deviceThumbPath(int index);
    QString thumbPath();

    int type = SingleDevice;
    int layout = 0;
    int groupIndex = -1;

private:
    QString filePath();
    bool buildMosaic(const QString &path);

    int _groupId = -1;
    QString _name;
    QVector<QString> _uids;
    QVector<ZoDevice *> _devices;
    bool thumbValid = false;
};
