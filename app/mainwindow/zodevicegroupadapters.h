/*
 * Keeps a list of group pointers and offers it to a list view row by row. The base class holds the
 * list and its edits; the three derived adapters add the row view, a fixed row size and, for two
 * of them, a signal for the row's button. The edits send no refresh, so a caller can make several
 * changes and then emit refresh once.
 */
#pragma once

#include "zobaseadapter.h"

#include <QVector>

class ZoDeviceGroup;
class ZoYELMGroupRemoveView;

// Rows over a list of entries the device manager owns. The owner emits
// refresh after a change.
class ZoDeviceGroupListAdapter : public ZoBaseAdapter {
    Q_OBJECT
public:
    explicit ZoDeviceGroupListAdapter(QObject *parent = nullptr) : ZoBaseAdapter(parent) {}

    // Copies the vector but not the groups, so later edits here do not touch the caller's list.
    void setDeviceGroups(const QVector<ZoDeviceGroup *> &groups) { _groups = groups; }
    // Refers to the list in use, so it changes under the caller with the next edit.
    QVector<ZoDeviceGroup *> &deviceGroups() { return _groups; }
    void addDeviceGroup(ZoDeviceGroup *group) { _groups.append(group); }
    // Compares pointers and drops the first match; a group that is not in the list changes
    // nothing.
    void removeDeviceGroup(ZoDeviceGroup *group) { _groups.removeOne(group); }
    int count() override { return _groups.size(); }

protected:
    ZoDeviceGroup *at(int index) const {
        // With three entries, indexes 0 to 2 give a group, while -1 and 3 give null.
        return index >= 0 && index < _groups.size() ? _groups[index] : nullptr;
    }

private:
    QVector<ZoDeviceGroup *> _groups;
};

// The camera list.
class ZoDeviceGroupAdapter : public ZoDeviceGroupListAdapter {
    Q_OBJECT
public:
    explicit ZoDeviceGroupAdapter(QObject *parent = nullptr) : ZoDeviceGroupListAdapter(parent) {}
    ZoLVItemView *createItemView(int index, QWidget *parent) override;
    void bindItemView(int index, ZoLVItemView *itemView) override;
    QSize itemSize(int) override { return QSize(170, 125); }

signals:
    void clickEditButton(ZoLVItemView *itemView);

private slots:
    void _onClickEditButton(ZoLVItemView *itemView) { emit clickEditButton(itemView); }
};

// Cameras the group dialog offers.
class ZoDeviceGroupSelectAdapter : public ZoDeviceGroupListAdapter {
    Q_OBJECT
public:
    explicit ZoDeviceGroupSelectAdapter(QObject *parent = nullptr)
        : ZoDeviceGroupListAdapter(parent) {}
    ZoLVItemView *createItemView(int index, QWidget *parent) override;
    void bindItemView(int index, ZoLVItemView *itemView) override;
    QSize itemSize(int) override { return QSize(190, 100); }
};

// Cameras chosen in the group dialog.
class ZoDeviceGroupRemoveAdapter : public ZoDeviceGroupListAdapter {
    Q_OBJECT
public:
    explicit ZoDeviceGroupRemoveAdapter(QObject *parent = nullptr)
        : ZoDeviceGroupListAdapter(parent) {}
    ZoLVItemView *createItemView(int index, QWidget *parent) override;
    void bindItemView(int index, ZoLVItemView *itemView) override;
    QSize itemSize(int) override { return QSize(190, 100); }

signals:
    void clickItemViewRemove(ZoYELMGroupRemoveView *view);

private slots:
    void _onClickItemViewRemove(ZoYELMGroupRemoveView *view) { emit clickItemViewRemove(view); }
};
