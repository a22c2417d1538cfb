/*
 * Paints a list row and turns presses and releases into click, double-click and right-click
 * signals. Presses are counted and each release decides: a right button reports at once, a first
 * left release starts the timer, and a second one before it fires makes a double click. The
 * timeout and a change of button both end in emitPendingClick(). Selection only swaps the border,
 * which the next paint picks up.
 */
#include "zolvitemview.h"

#include "zowidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

ZoLVItemView::ZoLVItemView(QWidget *parent) : QWidget(parent), _clickTimer(new QTimer(this)) {
    _clickTimer->setSingleShot(true);
    connect(_clickTimer, &QTimer::timeout, this, &ZoLVItemView::_invokeClickTimer);
}

void ZoLVItemView::setBackgroundColor(const QColor &color) {
    _backgroundColor = color;
    update();
}

void ZoLVItemView::setBackgroundColor(int rgb, int alpha) {
    setBackgroundColor(color(rgb, alpha));
}

void ZoLVItemView::setBorder(int width, int rgb, int alpha) {
    setBorder(width, color(rgb, alpha));
}

void ZoLVItemView::setBorder(int width, const QColor &color) {
    _borderWidth = width;
    _borderColor = color;
    update();
}

QColor ZoLVItemView::color(int rgb, int alpha) {
    return ZoWidget::color(rgb, alpha);
}

void ZoLVItemView::setSelected(bool selected) {
    _selected = selected;
    onSelectedChanged(selected);
}

// Both branches overwrite a border set earlier through setBorder(); an override can give a row
// another look.
void ZoLVItemView::onSelectedChanged(bool selected) {
    if (selected)
        setBorder(2, QColor(255, 204, 89, 255));
    else
        setBorder(2, QColor(0, 0, 0, 0));
    update();
}

bool ZoLVItemView::isSame(ZoLVItemView *other) {
    return other == this;
}

void ZoLVItemView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (_backgroundColor.alpha() != 0) {
        painter.setPen(Qt::transparent);
        painter.setBrush(_backgroundColor);
        painter.drawRect(0, 0, width(), height());
    }
    if (_borderWidth > 0 && _borderColor.alpha() != 0) {
        painter.setPen(QPen(_borderColor, _borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }
}

// Qt's default double-click handler calls this one too, so the second press of a double click is
// counted as well.
void ZoLVItemView::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    ++_pressCount;
}

void ZoLVItemView::resetClick() {
    _clickTimer->stop();
    _pendingButton = 0;
    _pressCount = 0;
}

void ZoLVItemView::emitPendingClick() {
    // Copied first, because resetClick() clears the pending button. A middle button matches
    // neither branch and emits nothing.
    const int button = _pendingButton;
    const int x = static_cast<int>(_releasePosition.x());
    const int y = static_cast<int>(_releasePosition.y());
    resetClick();
    if (button == Qt::LeftButton)
        emit clickItemView(this);
    else if (button == Qt::RightButton)
        emit rightClickItemView(this, x, y);
}

void ZoLVItemView::mouseReleaseEvent(QMouseEvent *event) {
    QWidget::mouseReleaseEvent(event);
    // The count is back at zero when the timer fires between a second press and its release.
    if (_pressCount <= 0)
        return;
    _releasePosition = event->localPos();
    const int x = static_cast<int>(_releasePosition.x());
    const int y = static_cast<int>(_releasePosition.y());
    if (x < 0 || x > width() || y < 0 || y > height())
        return;
    const int released = static_cast<int>(event->button());
    if (_pendingButton == 0)
        _pendingButton = released;
    if (_pendingButton == Qt::RightButton) {
        resetClick();
        emit rightClickItemView(this, x, y);
    } else if (released != _pendingButton) {
        // Two buttons in one sequence give two signals: a left release still waiting for the
        // timer, followed by a right one, emits the click and then the right click.
        emitPendingClick();
        _pendingButton = released;
        emitPendingClick();
    } else if (_pressCount == 1) {
        _clickTimer->start(clickDelay);
    } else if (_pressCount == 2) {
        resetClick();
        emit doubleClickItemView(this);
    }
}

void ZoLVItemView::_invokeClickTimer() {
    emitPendingClick();
}
