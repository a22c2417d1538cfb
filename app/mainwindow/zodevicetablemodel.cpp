/*
 * Presents the shared nodes as table rows and writes check marks straight into them, so the owner
 * sees a change without asking the model. A box changed through Qt::CheckStateRole also reports
 * whether all rows are now checked. In the other direction setAllChecked sets every row and emits
 * no onAllCheckedChanged, so the two can be connected to a header box without a loop.
 */
#include "zodevicetablemodel.h"

#include "zodevicenode.h"
#include "zoyelmdevice.h"

#include <QColor>

ZoDeviceTableModel::ZoDeviceTableModel(QObject *parent) : QAbstractTableModel(parent) {}

int ZoDeviceTableModel::rowCount(const QModelIndex &) const {
    return list.size();
}

int ZoDeviceTableModel::columnCount(const QModelIndex &) const {
    return 2;
}

QVariant ZoDeviceTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= list.size())
        return QVariant();
    const ZoDeviceNode *node = list[index.row()];
    switch (role) {
    case Qt::ForegroundRole:
        return QColor(Qt::black);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    case Qt::DisplayRole:
        if (index.column() == 1)
            return node->camera ? node->camera->uid() : QString();
        return QString();
    case Qt::CheckStateRole:
        if (index.column() == 0)
            return node->checked ? Qt::Checked : Qt::Unchecked;
        // An invalid value, unlike Qt::Unchecked, keeps the view from drawing a box in the UID
        // column.
        return QVariant();
    case Qt::UserRole:
        if (index.column() == 0)
            return node->checked ? 2 : 0;
        return QVariant();
    default:
        return QVariant();
    }
}

bool ZoDeviceTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.row() >= list.size() || role == Qt::DisplayRole)
        return false;
    if (index.column() != 0 || (role != Qt::CheckStateRole && role != Qt::UserRole))
        return false;
    // 2 is Qt::Checked; any other value, 1 for partly checked included, unchecks the row.
    list[index.row()]->checked = value.toInt() == 2;
    emit dataChanged(index, index);
    if (role == Qt::CheckStateRole)
        emit onAllCheckedChanged(isAllChecked() ? 2 : 0);
    return true;
}

QVariant ZoDeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    switch (role) {
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::DisplayRole:
        if (orientation == Qt::Vertical)
            return section + 1;
        return section == 1 ? QVariant(QString("UID")) : QVariant();
    case Qt::CheckStateRole:
    case Qt::UserRole:
        return 10;
    default:
        return QVariant();
    }
}

Qt::ItemFlags ZoDeviceTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return QAbstractTableModel::flags(index);
    // Leaving out ItemIsSelectable keeps rows from being selected; without ItemIsUserCheckable the
    // standard delegate would ignore clicks on the box.
    if (index.column() == 0)
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled;
}

// The pointers are kept, not the nodes, so the owner must set another list before it deletes
// these. The reset makes views drop their old indexes.
void ZoDeviceTableModel::setNodes(const QVector<ZoDeviceNode *> &nodes) {
    beginResetModel();
    list = nodes;
    endResetModel();
}

bool ZoDeviceTableModel::isAllChecked() const {
    // An empty table counts as not all checked, although no row is unchecked.
    if (list.isEmpty())
        return false;
    for (const ZoDeviceNode *n : list)
        if (!n->checked)
            return false;
    return true;
}

void ZoDeviceTableModel::setAllChecked(bool checked) {
    beginResetModel();
    for (ZoDeviceNode *n : list)
        n->checked = checked;
    endResetModel();
}
