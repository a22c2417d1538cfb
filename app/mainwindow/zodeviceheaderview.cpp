/*
 * Keeps one check state and paints it over section 0. A left press there followed by a release
 * there flips the state and emits onAllCheckedChanged; setChecked changes it from code without
 * emitting, so a slot may call it without starting a loop.
 */
#include "zodeviceheaderview.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

ZoDeviceHeaderView::ZoDeviceHeaderView(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent) {
    setMouseTracking(true);
    setSectionsClickable(true);
}

void ZoDeviceHeaderView::setChecked(bool on) {
    checked = on;
    updateSection(0);
}

bool ZoDeviceHeaderView::inFirstSection(const QPoint &pos) const {
    // Beyond the last section logicalIndexAt gives -1, so empty header space does not count as the
    // first section.
    return logicalIndexAt(orientation() == Qt::Horizontal ? pos.x() : pos.y()) == 0;
}

void ZoDeviceHeaderView::paintSection(QPainter *painter, const QRect &rect,
                                      int logicalIndex) const {
    // The base class may leave the painter changed, so its state is restored before the box is
    // drawn on top.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != 0)
        return;
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= checked ? QStyle::State_On : QStyle::State_Off;
    if (hovered && testAttribute(Qt::WA_Hover) && underMouse())
        option.state |= QStyle::State_MouseOver;
    option.iconSize = QSize(20, 20);
    // In a section 30 high the top is (30 - 20) / 2 = 5.
    option.rect = QRect(rect.left() + 5, (rect.height() - 20) / 2, rect.width(), rect.height());
    QCheckBox box;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, &box);
}

bool ZoDeviceHeaderView::event(QEvent *e) {
    if (e->type() == QEvent::Enter) {
        hovered = inFirstSection(static_cast<QEnterEvent *>(e)->pos());
        updateSection(0);
        return true;
    }
    if (e->type() == QEvent::Leave) {
        hovered = false;
        updateSection(0);
        return true;
    }
    return QHeaderView::event(e);
}

void ZoDeviceHeaderView::mousePressEvent(QMouseEvent *e) {
    if (inFirstSection(e->pos()) && (e->buttons() & Qt::LeftButton)) {
        pressed = true;
        // The base class never sees this press, so it starts no section click or resize.
        return;
    }
    QHeaderView::mousePressEvent(e);
}

void ZoDeviceHeaderView::mouseReleaseEvent(QMouseEvent *e) {
    if (inFirstSection(e->pos()) && pressed) {
        pressed = false;
        checked = !checked;
        updateSection(0);
        // 2 and 0 are the values of Qt::Checked and Qt::Unchecked.
        emit onAllCheckedChanged(checked ? 2 : 0);
        return;
    }
    pressed = false;
    QHeaderView::mouseReleaseEvent(e);
}
