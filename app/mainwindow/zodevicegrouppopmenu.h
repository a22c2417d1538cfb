#pragma once

#include <QAction>
#include <QObject>
#include <QVector>

class QMenu;
class QWidget;
class ZoDeviceGroup;

// An entry of the pop menu: the group it shows.
class ZoDeviceGroupAction : public QAction {
    Q_OBJECT
public:
    explicit ZoDeviceGroupAction(QObject *parent = nullptr) : QAction(parent) {}
    void setDeviceGroup(ZoDeviceGroup *group) { _group = group; }
    ZoDeviceGroup *deviceGroup() const { return _group; }

private:
    ZoDeviceGroup *_group = nullptr;
};

// The menu of the groups holding one camera.
class ZoDeviceGroupPopMenu : public QObject {
    Q_OBJECT
public:
    explicit ZoDeviceGroupPopMenu(QObject *parent = nullptr);
    ~ZoDeviceGroupPopMenu() override;

    void setDeviceGroups(const QVector<ZoDeviceGroup *> &groups);
    // Builds the menu afresh and runs it until it closes.
    void exec(QWidget *parent, const QPoint &globalPos);
    void clear();
    QMenu *menu() const { return _menu; }
    const QVector<ZoDeviceGroupAction *> &actions() const { return _actions; }

signals:
    void clickDeviceGroup(ZoDeviceGroup *group);

private slots:
    void _onClickAction(bool checked);

private:
    QVector<ZoDeviceGroup *> _groups;
    QVector<ZoDeviceGroupAction *> _actions;
    QMenu *_menu = nullptr;
};
