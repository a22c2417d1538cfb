/*
 * Fills a scroll area with row widgets obtained from an adapter and keeps track of which are
 * selected. An adapter's refresh signal leads to reload(), which retires the old rows, then
 * creates, sizes and binds new ones and finally sizes the content widget. Row signals arrive at
 * the onClick slots, which update the selection first and then pass the signal on. _itemViews
 * holds the current rows in display order, and the selection state lives in the rows themselves.
 */
#include "zolistview.h"

#include "zobaseadapter.h"
#include "zolvitemview.h"
#include "zowidget.h"

#include <QVBoxLayout>

ZoListView::ZoListView(QWidget *parent)
    : QScrollArea(parent), _contentWidget(new ZoWidget(this)),
      _layout(new QVBoxLayout(_contentWidget)) {
    _contentWidget->setBackgroundColor(0xFFFFFF, 255);
    _layout->setContentsMargins(10, 10, 10, 10);
    _layout->setSpacing(10);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setStyleSheet("QScrollArea{background:#ffffff}");
    // The scroll area takes ownership of the content widget. It is not set to resize that widget,
    // so the scrollable size is whatever reload() fixes.
    setWidget(_contentWidget);
}

void ZoListView::setAdapter(ZoBaseAdapter *adapter) {
    // Without this the former adapter would still trigger reloads. _adapter is a QPointer, so it
    // reads as null once the adapter is deleted.
    if (_adapter)
        disconnect(_adapter, &ZoBaseAdapter::refresh, this, &ZoListView::onAdapterRefresh);
    _adapter = adapter;
    if (adapter)
        connect(adapter, &ZoBaseAdapter::refresh, this, &ZoListView::onAdapterRefresh,
                Qt::UniqueConnection);
}

void ZoListView::setMargin(int margin) {
    // Rows shift within the content widget, but its size takes the new margins into account only
    // at the next reload(). The same goes for spacing.
    _layout->setContentsMargins(margin, margin, margin, margin);
}

void ZoListView::setSpacing(int spacing) {
    _layout->setSpacing(spacing);
}

void ZoListView::clearItemViews() {
    for (ZoLVItemView *row : qAsConst(_itemViews)) {
        // Cuts the row's signals to this list, so a row awaiting deletion can no longer change the
        // selection.
        disconnect(row, nullptr, this, nullptr);
        _layout->removeWidget(row);
        // deleteLater() leaves the row alive for a while, and hiding it keeps it from showing
        // among its successors.
        row->hide();
        row->deleteLater();
    }
    _itemViews.clear();
}

void ZoListView::reload() {
    // Without an adapter the present rows stay; use clearItemViews() to empty the list.
    if (!_adapter)
        return;
    // Selection is lost with the old rows, since the list keeps no copy of it.
    clearItemViews();
    const int n = _adapter->count();
    int widest = 0;
    int heights = 0;
    for (int index = 0; index < n; ++index) {
        const QSize size = _adapter->itemSize(index);
        ZoLVItemView *row = _adapter->createItemView(index, _contentWidget);
        if (!row)
            continue;
        // Sized before binding, so bindItemView() can rely on the row's final size.
        row->setFixedSize(size);
        _layout->addWidget(row, 0);
        _adapter->bindItemView(index, row);
        _itemViews.append(row);
        connect(row, &ZoLVItemView::clickItemView, this, &ZoListView::onClickItemView);
        connect(row, &ZoLVItemView::rightClickItemView, this, &ZoListView::onRightClickItemView);
        connect(row, &ZoLVItemView::doubleClickItemView, this, &ZoListView::onDoubleClickItemView);
        row->show();
        // The content is as wide as the widest row plus the side margins: rows of 200 and 300 with
        // margins of 10 give 320.
        widest = qMax(widest, size.width());
        heights += size.height();
    }
    const QMargins margins = _layout->contentsMargins();
    const QSize contentSize(widest + margins.left() + margins.right(),
                            _itemViews.size() * _layout->spacing() + heights);
    _contentWidget->setFixedSize(contentSize);
    _contentWidget->setMinimumSize(contentSize);
}

void ZoListView::reloadAndUpdate() {
    reload();
    update();
}

void ZoListView::reloadAndRepaint() {
    reload();
    // repaint() paints at once, whereas update() waits for the event loop.
    repaint();
}

void ZoListView::refreshItemView(int index) {
    // The index is a position in _itemViews, which equals the adapter's index as long as
    // createItemView() returned a row each time. The row is bound again but keeps the size it got
    // in reload().
    if (_adapter && index >= 0 && index < _itemViews.size())
        _adapter->bindItemView(index, _itemViews[index]);
}

void ZoListView::selectItemView(ZoLVItemView *itemView) {
    // Multiple mode toggles the given row and leaves the others alone; null changes nothing.
    if (_multiSelect) {
        if (itemView)
            itemView->setSelected(!itemView->isSelected());
        return;
    }
    // Single mode sets every row, so clicking the selected row again leaves it selected. Null is
    // meant to match no row and thus clears the selection.
    for (ZoLVItemView *row : qAsConst(_itemViews))
        row->setSelected(row->isSame(itemView));
}

void ZoListView::setMultiSelect(bool multiple) {
    _multiSelect = multiple;
    // _multiSelect must already be false here, or selectItemView() would ignore the null.
    if (!multiple)
        selectItemView(nullptr);
}

void ZoListView::selectIndex(int index) {
    if (index < 0 || index >= _itemViews.size())
        return;
    // Unlike a click, this adds to a multiple selection without toggling. No click signal is
    // emitted in either mode.
    if (_multiSelect) {
        _itemViews[index]->setSelected(true);
        return;
    }
    for (int i = 0; i < _itemViews.size(); ++i)
        _itemViews[i]->setSelected(i == index);
}

void ZoListView::onAdapterRefresh() {
    reload();
}

void ZoListView::onClickItemView(ZoLVItemView *itemView) {
    // Done before the signal, so receivers see the new selection. In multiple mode right and
    // double clicks toggle the row too.
    selectItemView(itemView);
    emit clickItemView(itemView);
}

void ZoListView::onRightClickItemView(ZoLVItemView *itemView, int x, int y) {
    selectItemView(itemView);
    emit rightClickItemView(itemView, x, y);
}

void ZoListView::onDoubleClickItemView(ZoLVItemView *itemView) {
    selectItemView(itemView);
    emit doubleClickItemView(itemView);
}

void ZoListView::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
}
