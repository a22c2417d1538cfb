#pragma once

#include "zowidget.h"

class QLabel;
class ZoDeviceGroup;

// One card of the older camera list: a picture area and the entry's name.
class ZoDeviceItemWidget : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoDeviceItemWidget(QWidget *parent = nullptr);

    ZoDeviceGroup *deviceGroup() const { return group; }
    void setDeviceGroup(ZoDeviceGroup *group);
    QLabel *pictureLabel() const { return picture; }
    QLabel *nameLabel() const { return name; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ZoDeviceGroup *group = nullptr; // not owned
    QLabel *picture;
    QLabel *name;
};
