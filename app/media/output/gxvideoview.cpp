/*
 * Stacks a video widget and a picture label, shows one at a time, and sorts mouse input into
 * single and double clicks. Releases without a move are counted: the first starts a timer whose
 * timeout reports a single click, and a second one before that reports a double click instead. A
 * move sets the count to -1, which holds until the next press.
 */
#include "gxvideoview.h"

#include "zovideoview.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>

#include <cmath>

GxVideoView::GxVideoView(QWidget *parent)
    : QWidget(parent), video(new ZoVideoView(this)), picture(new QLabel(this)),
      clickTimer(new QTimer) {
    clickTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    clickTimer->setTimerType(Qt::PreciseTimer);
    connect(clickTimer, &QTimer::timeout, this, &GxVideoView::onClickTimerTimeOut);
    QPixmap pixmap(":resources/gx.png");
    if (!pixmap.isNull())
        picture->setPixmap(
            pixmap.scaledToWidth(int(200 * devicePixelRatioF()), Qt::SmoothTransformation));
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet("background:#000000");
}

GxVideoView::~GxVideoView() {
    delete clickTimer;
}

void GxVideoView::showPicture() {
    video->clear();
    video->hide();
    picture->show();
}

void GxVideoView::showVideo() {
    video->show();
    picture->hide();
}

void GxVideoView::mousePressEvent(QMouseEvent *event) {
    // Only the mark of a move is cleared; a count of 1 must survive the second press of a double
    // click.
    if (clickCount < 0)
        clickCount = 0;
    emit onMousePressed(event);
}

void GxVideoView::mouseMoveEvent(QMouseEvent *event) {
    clickCount = -1;
    emit onMouseMoved(event);
}

void GxVideoView::mouseReleaseEvent(QMouseEvent *event) {
    // Kept in members because the event is gone by the time the timer reports the click.
    lastButton = int(event->button());
    lastX = std::round(event->localPos().x());
    lastY = std::round(event->localPos().y());
    if (clickCount == -1) {
        clickTimer->stop();
        return;
    }
    ++clickCount;
    // Releases at 0 and 200 ms make a double click; with 0 and 400 ms the timer fires at 300 and
    // the second counts as a first again.
    if (clickCount < 2) {
        clickTimer->start(kClickMs);
        emit onMouseReleased(event);
        return;
    }
    clickCount = 0;
    clickTimer->stop();
    emit onDoubleClicked(lastButton, lastX, lastY);
    emit onMouseReleased(event);
}

void GxVideoView::onClickTimerTimeOut() {
    clickTimer->stop();
    clickCount = 0;
    emit onClick(lastButton, lastX, lastY);
}

void GxVideoView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // No layout manages the children, so both are sized here, the hidden one too.
    video->setGeometry(0, 0, width(), height());
    picture->setGeometry(0, 0, width(), height());
}
