/*
 * Creates a toast view on show(), places it over the parent widget and removes it on timeout, on
 * hide() or when the next one is shown. Colours, margins and padding are stored and read only in
 * show(), so changing them leaves a visible toast as it is.
 */
#include "zotoast.h"

#include "zotoastview.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QTimer>

// One single-shot timer serves every view: restarting it is the same as a new
// timer, and it is never deleted from inside its own timeout.
ZoToast::ZoToast(QObject *parent) : QObject(parent), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &ZoToast::_invokeTimer);
}

ZoToast::~ZoToast() {
    // The view belongs to the parent widget, so it wouldn't go away with this object.
    hide();
}

void ZoToast::show(QWidget *parent, const QString &text, int position, int msec) {
    hide();
    if (!parent)
        return;
    auto *view = new ZoToastView(parent, text);
    view->setPadding(_paddingX, _paddingY);
    view->setBackgroundColor(_backgroundColor);
    ZoWidgetUtils::setLabelColor(view->label(), _textColor);
    view->fitToLabel();
    const int vw = view->width();
    const int vh = view->height();
    const int pw = parent->width();
    const int ph = parent->height();
    // Centre and bottom are the defaults, so PositionHCenter and PositionBottom need no test; left
    // wins over right and top over vertical centre. In a parent 400 wide, a view of 100 with
    // margin 10 gets x 150, 10 or 290.
    int x = (pw - vw) / 2;
    if (position & PositionLeft)
        x = _marginX;
    else if (position & PositionRight)
        x = pw - vw - _marginX;
    int y = ph - vh - _marginY;
    if (position & PositionTop)
        y = _marginY;
    else if (position & PositionVCenter)
        y = (ph - vh) / 2;
    view->setGeometry(x, y, vw, vh);
    view->setVisible(true);
    view->raise();
    _view = view;
    _timer->start(msec);
}

void ZoToast::hide() {
    _timer->stop();
    if (_view) {
        _view->setGeometry(0, 0, 0, 0);
        _view->hide();
        delete _view;
    }
    _view = nullptr;
}

void ZoToast::setMargin(int x, int y) {
    _marginX = x;
    _marginY = y;
}

void ZoToast::setPadding(int x, int y) {
    _paddingX = x;
    _paddingY = y;
}

void ZoToast::setBackgroundColor(const QColor &color) {
    _backgroundColor = color;
}

void ZoToast::setTextColor(int rgb) {
    _textColor = rgb;
}

void ZoToast::_invokeTimer() {
    hide();
}

bool ZoToast::isTimerActive() const {
    return _timer->isActive();
}
