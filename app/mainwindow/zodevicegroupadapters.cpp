/*
 * Creates and fills the row views for three lists of groups, one view class per adapter; the
 * button signals of the camera and remove rows are connected to their adapter, so a list's owner
 * need not connect to single rows.
 */
#include "zodevicegroupadapters.h"

#include "zoyelmgroupviews.h"

ZoLVItemView *ZoDeviceGroupAdapter::createItemView(int, QWidget *parent) {
    auto *row = new ZoYELMGroupView(parent);
    connect(row, &ZoYELMGroupView::clickEditButton, this,
            &ZoDeviceGroupAdapter::_onClickEditButton);
    return row;
}

// at() gives null for an index outside the list, and the row is then handed that null. The row
// also gets the whole list next to its own entry.
void ZoDeviceGroupAdapter::bindItemView(int index, ZoLVItemView *itemView) {
    if (auto *row = qobject_cast<ZoYELMGroupView *>(itemView))
        row->setDeviceGroup(at(index), deviceGroups());
}

ZoLVItemView *ZoDeviceGroupSelectAdapter::createItemView(int, QWidget *parent) {
    return new ZoYELMGroupSelectView(parent);
}

void ZoDeviceGroupSelectAdapter::bindItemView(int index, ZoLVItemView *itemView) {
    if (auto *row = qobject_cast<ZoYELMGroupSelectView *>(itemView))
        row->setDeviceGroup(at(index));
}

ZoLVItemView *ZoDeviceGroupRemoveAdapter::createItemView(int, QWidget *parent) {
    auto *row = new ZoYELMGroupRemoveView(parent);
    connect(row, &ZoYELMGroupRemoveView::clickRemoveButton, this,
            &ZoDeviceGroupRemoveAdapter::_onClickItemViewRemove);
    return row;
}

void ZoDeviceGroupRemoveAdapter::bindItemView(int index, ZoLVItemView *itemView) {
    if (auto *row = qobject_cast<ZoYELMGroupRemoveView *>(itemView))
        row->setDeviceGroup(at(index));
}
