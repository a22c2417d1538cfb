/*
 * Shows the found cameras as a two-column table and keeps the check box in its header and those of
 * the rows in step. A change in the header goes to the model as a check of all rows, and the
 * model's report about its rows comes back as the header's box. The node pointers pass straight
 * through to the model.
 */
#include "zoyelmdevicetableview.h"

#include "zodeviceheaderview.h"
#include "zodevicetablemodel.h"

#include <QDebug>

ZoYELMDeviceTableView::ZoYELMDeviceTableView(QWidget *parent)
    : QTableView(parent), model(new ZoDeviceTableModel(this)),
      header(new ZoDeviceHeaderView(Qt::Horizontal, this)) {
    setModel(model);
    setHorizontalHeader(header);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setColumnWidth(0, 30);
    // The second column takes what the first leaves, less 5 pixels: at a width of 300 it gets 265.
    setColumnWidth(1, width() - 35);
    connect(model, &ZoDeviceTableModel::onAllCheckedChanged, this,
            &ZoYELMDeviceTableView::_onModelAllCheckedChanged);
    connect(header, &ZoDeviceHeaderView::onAllCheckedChanged, this,
            &ZoYELMDeviceTableView::_onHeaderViewAllCheckedChanged);
}

const QVector<ZoDeviceNode *> &ZoYELMDeviceTableView::nodes() const {
    return model->nodes();
}

void ZoYELMDeviceTableView::setNodes(const QVector<ZoDeviceNode *> &nodes) {
    model->setNodes(nodes);
    setColumnWidth(0, 30);
    setColumnWidth(1, width() - 35);
}

void ZoYELMDeviceTableView::setAllChecked(bool checked) {
    header->setChecked(checked);
    model->setAllChecked(checked);
}

void ZoYELMDeviceTableView::_onModelAllCheckedChanged(int state) {
    // State 2 is Qt::Checked; a partial state of 1 clears the header box just as 0 does.
    header->setChecked(state == 2);
}

void ZoYELMDeviceTableView::_onHeaderViewAllCheckedChanged(int state) {
    model->setAllChecked(state == 2);
}

void ZoYELMDeviceTableView::resizeEvent(QResizeEvent *event) {
    QTableView::resizeEvent(event);
    qDebug("ZoYELMDeviceTableView w = %d", width());
    setColumnWidth(0, 30);
    setColumnWidth(1, width() - 35);
}
