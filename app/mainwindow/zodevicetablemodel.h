#pragma once

#include <QAbstractTableModel>
#include <QVector>

class ZoDeviceNode;

// Two columns: a check box, and the camera's UID. The nodes are shared
// with the model's owner, which deletes them.
class ZoDeviceTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ZoDeviceTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setNodes(const QVector<ZoDeviceNode *> &nodes);
    const QVector<ZoDeviceNode *> &nodes() const { return list; }
    bool isAllChecked() const;
    void setAllChecked(bool checked);

signals:
    void onAllCheckedChanged(int state);

private:
    QVector<ZoDeviceNode *> list;
};
