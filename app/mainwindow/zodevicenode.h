#pragma once

#include <QObject>

class ZoYELMDevice;

// One row of the LAN search table: an owned copy of a camera found, and
// whether its row is checked.
class ZoDeviceNode : public QObject {
    Q_OBJECT
public:
    explicit ZoDeviceNode(QObject *parent = nullptr);
    ZoDeviceNode(const ZoYELMDevice *camera, bool checked);
    explicit ZoDeviceNode(const ZoDeviceNode *other);
    ~ZoDeviceNode() override;

    ZoYELMDevice *camera = nullptr;
    bool checked = false;
};
