/*
 * Keeps one card widget per list item and finds entries through those cards, so the cards are the
 * only record of what is listed. Adding, looking up and removing go through rowOf, which compares
 * with isEqual and not by pointer.
 */
#include "zodevicelistwidget.h"

#include "zodevicegroup.h"
#include "zodeviceitemwidget.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QScrollBar>

ZoDeviceListWidget::ZoDeviceListWidget(QWidget *parent) : QListWidget(parent) {
    setFrameShape(QFrame::NoFrame);
    // Each of these replaces the one before; the last one stands.
    setStyleSheet("QListView:Vertical{width:15px;};");
    setStyleSheet("QListView{background-color:#dfdfdf;}");
    setStyleSheet("QListView::item{background:#dfdfdf;}");
    setStyleSheet("QListView::item:selected{border:2px solid #f99f00;background:#dfdfdf;}");
}

int ZoDeviceListWidget::rowOf(ZoDeviceGroup *group) {
    for (int i = 0; i < count(); ++i) {
        ZoDeviceGroup *g = deviceGroupAt(i);
        if (g && g->isEqual(group))
            return i;
    }
    return -1;
}

ZoDeviceItemWidget *ZoDeviceListWidget::addDeviceGroup(ZoDeviceGroup *group) {
    if (!group || rowOf(group) >= 0)
        return nullptr;
    const int l = width() - verticalScrollBar()->width();
    // Constructing the item with the list appends it at once; setItemWidget below needs an item
    // that is already in the list.
    QListWidgetItem *item = new QListWidgetItem(this);
    item->setSizeHint(QSize(l, l * 9 / 16));
    ZoDeviceItemWidget *card = new ZoDeviceItemWidget;
    card->setDeviceGroup(group);
    setItemWidget(item, card);
    return card;
}

int ZoDeviceListWidget::addDeviceGroups(const QList<ZoDeviceGroup *> &groups) {
    int added = 0;
    for (ZoDeviceGroup *g : groups)
        added += addDeviceGroup(g) != nullptr;
    return added;
}

int ZoDeviceListWidget::addDeviceGroups(const QVector<ZoDeviceGroup *> &groups) {
    return addDeviceGroups(groups.toList());
}

bool ZoDeviceListWidget::contains(ZoDeviceGroup *group) {
    return rowOf(group) >= 0;
}

void ZoDeviceListWidget::removeDeviceGroup(ZoDeviceGroup *group) {
    const int row = rowOf(group);
    // takeItem hands the item over to the caller, so it must be deleted here.
    if (row >= 0)
        delete takeItem(row); // the card goes with its item
}

QVector<ZoDeviceGroup *> ZoDeviceListWidget::deviceGroups() {
    QVector<ZoDeviceGroup *> all;
    for (int i = 0; i < count(); ++i)
        all.append(deviceGroupAt(i));
    return all;
}

ZoDeviceItemWidget *ZoDeviceListWidget::itemWidgetAt(int row) {
    return qobject_cast<ZoDeviceItemWidget *>(itemWidget(item(row)));
}

ZoDeviceGroup *ZoDeviceListWidget::deviceGroupAt(int row) {
    ZoDeviceItemWidget *card = itemWidgetAt(row);
    return card ? card->deviceGroup() : nullptr;
}

void ZoDeviceListWidget::contextMenuEvent(QContextMenuEvent *) {
    // indexAt expects viewport coordinates, so the global cursor position is mapped to the
    // viewport and not to the list.
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    if (index.isValid())
        emit rightClicked(index);
}

void ZoDeviceListWidget::focusInEvent(QFocusEvent *event) {
    QListWidget::focusInEvent(event);
    // Focus is given up as soon as it arrives, so the list does not hold on to key presses.
    clearFocus();
}

void ZoDeviceListWidget::resizeEvent(QResizeEvent *event) {
    QListWidget::resizeEvent(event);
    const int w = width() - 15;
    // A list 335 wide gives cards of 320 by 205: 180 for 16:9 and 25 more.
    const QSize size(w, w * 9 / 16 + 25);
    for (int i = 0; i < count(); ++i) {
        item(i)->setSizeHint(size);
        if (QWidget *card = itemWidget(item(i)))
            card->resize(size);
    }
}
