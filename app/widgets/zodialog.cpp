/*
 * Keeps a frameless dialog in place relative to its parent and lets the user drag it within
 * bounds. Placement goes through initGeometry() or placeInParent(), which turn parent coordinates
 * into screen coordinates for a window. Hiding notes the place in both systems, and the next show
 * uses the pair to tell whether the dialog was moved by other code or should follow its parent.
 * Dragging runs from press to release through _pressed and _location, with dragBounds() giving the
 * limits.
 */
#include "zodialog.h"

#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

ZoDialog::ZoDialog(QWidget *parent) : QDialog(parent) {
    setWindowFlags(dialogWindowFlags());
}

Qt::WindowFlags ZoDialog::dialogWindowFlags() {
    return Qt::Dialog | Qt::FramelessWindowHint;
}

void ZoDialog::setVisible(bool visible) {
    QWidget *parent = parentWidget();
    if (visible && parent && !isWindow()) {
        // Read before the flags change, while geometry() is still relative to the parent. With the
        // parent at (300, 200), a dialog at (10, 20) reopens as a window at (310, 220).
        const QRect inParent = geometry();
        setWindowFlags(windowFlags() | Qt::Dialog);
        setGeometry(inParent.translated(parent->mapToGlobal(QPoint(0, 0))));
    } else if (visible && parent && _placed && !isVisible() && geometry() == _placeOnScreen) {
        // Nobody placed it anew since: follow the parent.
        setGeometry(_placeInParent.translated(parent->mapToGlobal(QPoint(0, 0))));
    } else if (!visible && isVisible()) {
        // Must run before QDialog hides the dialog. The isVisible() test keeps a second hide from
        // noting a place again.
        rememberPlace();
    }
    QDialog::setVisible(visible);
}

void ZoDialog::rememberPlace() {
    QWidget *parent = parentWidget();
    if (!parent || !isWindow())
        return;
    _placed = true;
    _placeOnScreen = geometry();
    // The reverse of the mapping in setVisible(): screen (310, 220) over a parent at (300, 200) is
    // stored as (10, 20).
    _placeInParent = geometry().translated(-parent->mapToGlobal(QPoint(0, 0)));
}

void ZoDialog::moveTo(int x, int y) {
    setGeometry(x, y, width(), height());
}

void ZoDialog::initGeometry(QWidget *parent, int width, int height) {
    if (!parent) {
        resize(width, height);
        return;
    }
    placeInParent(
        this, QRect((parent->width() - width) / 2, (parent->height() - height) / 2, width, height));
    // Noted even before the first show, so a parent that moves between construction and show is
    // still followed.
    rememberPlace();
}

void ZoDialog::placeInParent(QWidget *dialog, const QRect &rectInParent) {
    QWidget *parent = dialog->parentWidget();
    if (parent && dialog->isWindow())
        dialog->setGeometry(rectInParent.translated(parent->mapToGlobal(QPoint(0, 0))));
    else
        dialog->setGeometry(rectInParent);
}

void ZoDialog::centerOn(QWidget *anchor, QWidget *dialog) {
    if (!anchor || !dialog)
        return;
    int x = 0;
    int y = 0;
    // Adds up offsets to the enclosing window and stops there, because a window's x() and y() are
    // already screen coordinates. An anchor at (10, 20) in a window at (300, 200) gives (310,
    // 220).
    for (QWidget *w = anchor; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        x += w->x();
        y += w->y();
        qDebug("x, y = (%d, %d)", x, y);
    }
    dialog->setGeometry((anchor->width() - dialog->width()) / 2 + x,
                        (anchor->height() - dialog->height()) / 2 + y, dialog->width(),
                        dialog->height());
}

// QRect::right() and bottom() are the last pixels inside, so in a 100 x 100 rectangle at (0, 0) an
// x of 150 becomes 99.
QPoint ZoDialog::boundPoint(const QPoint &point, const QRect &rect) {
    return QPoint(qBound(rect.left(), point.x(), rect.right()),
                  qBound(rect.top(), point.y(), rect.bottom()));
}

QRect ZoDialog::dragBounds(const QPoint &globalPos) const {
    if (QWidget *parent = parentWidget()) {
        // childrenRect() leaves hidden children out and is invalid when none is visible; the
        // parent's full rectangle then serves instead.
        QRect area = parent->childrenRect();
        if (!area.isValid())
            area = parent->rect();
        return isWindow() ? area.translated(parent->mapToGlobal(QPoint(0, 0))) : area;
    }
    QScreen *screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void ZoDialog::mousePressEvent(QMouseEvent *event) {
    QDialog::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && _movable) {
        _pressed = true;
        // The grabbed spot relative to the frame's corner; subtracting it from later cursor
        // positions keeps that spot under the cursor.
        _location = QCursor::pos() - frameGeometry().topLeft();
        qDebug("_location = (%d, %d)", _location.x(), _location.y());
    }
}

void ZoDialog::mouseMoveEvent(QMouseEvent *event) {
    QDialog::mouseMoveEvent(event);
    // A move event carries the held buttons in buttons(), not button(). _pressed also rules out
    // moves whose press came while the dialog was not movable.
    if (!(event->buttons() & Qt::LeftButton) || !_pressed)
        return;
    const QPoint global = event->globalPos();
    const QRect bounds = dragBounds(global);
    QPoint target = global - _location;
    if (target.x() < bounds.left())
        target.setX(bounds.left());
    else if (target.x() > bounds.right() - width())
        target.setX(bounds.right() - width());
    if (target.y() < bounds.top())
        target.setY(bounds.top());
    else if (target.y() > bounds.bottom() - height())
        target.setY(bounds.bottom() - height());
    move(target);
}

void ZoDialog::mouseReleaseEvent(QMouseEvent *event) {
    QDialog::mouseReleaseEvent(event);
    _pressed = false;
}
