/*
 * Shows a pop-up menu with one entry for each group and signals the group whose entry was chosen;
 * the menu and its actions stay after it closes, until the next exec(), clear() or destruction.
 */
#include "zodevicegrouppopmenu.h"

#include "zodevicegroup.h"
#include "zowidgetutils.h"

#include <QMenu>

ZoDeviceGroupPopMenu::ZoDeviceGroupPopMenu(QObject *parent) : QObject(parent) {}

ZoDeviceGroupPopMenu::~ZoDeviceGroupPopMenu() {
    clear();
}

void ZoDeviceGroupPopMenu::setDeviceGroups(const QVector<ZoDeviceGroup *> &groups) {
    _groups = groups;
}

void ZoDeviceGroupPopMenu::clear() {
    delete _menu;
    _menu = nullptr;
    // The actions are children of this object, not of the menu, so deleting the menu does not
    // delete them.
    qDeleteAll(_actions);
    _actions.clear();
}

void ZoDeviceGroupPopMenu::exec(QWidget *parent, const QPoint &globalPos) {
    clear();
    _menu = new QMenu(parent);
    _menu->setObjectName("groupPopMenu");
    for (ZoDeviceGroup *group : _groups) {
        auto *action = new ZoDeviceGroupAction(this);
        action->setObjectName("groupPopAction");
        action->setFont(ZoWidgetUtils::font(12));
        action->setDeviceGroup(group);
        action->setText(group->name());
        connect(action, &QAction::triggered, this, &ZoDeviceGroupPopMenu::_onClickAction);
        _menu->addAction(action);
        _actions.append(action);
    }
    _menu->exec(globalPos);
}

void ZoDeviceGroupPopMenu::_onClickAction(bool) {
    // One slot serves the entries, and the sender tells which group was chosen.
    auto *action = qobject_cast<ZoDeviceGroupAction *>(sender());
    if (action)
        emit clickDeviceGroup(action->deviceGroup());
}
