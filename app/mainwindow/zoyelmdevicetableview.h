/*
 * Couples a model and a header that the table makes for itself, with one slot for each direction
 * in which the check-all state travels between them.
 */
#pragma once

#include <QTableView>
#include <QVector>

class ZoDeviceHeaderView;
class ZoDeviceNode;
class ZoDeviceTableModel;

// The table of cameras a LAN search found, with a check-all header box.
class ZoYELMDeviceTableView : public QTableView {
    Q_OBJECT
public:
    explicit ZoYELMDeviceTableView(QWidget *parent = nullptr);

    const QVector<ZoDeviceNode *> &nodes() const;
    void setNodes(const QVector<ZoDeviceNode *> &nodes);
    void setAllChecked(bool checked);
    ZoDeviceTableModel *tableModel() const { return model; }
    ZoDeviceHeaderView *headerView() const { return header; }

public slots:
    void _onModelAllCheckedChanged(int state);
    void _onHeaderViewAllCheckedChanged(int state);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Both are made in the constructor with the table as parent, so they live as long as it does.
    ZoDeviceTableModel *model;
    ZoDeviceHeaderView *header;
};
