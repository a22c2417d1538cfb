/*
 * Plays the loading movie above a line of text, sized to a rectangle or to its owner. start() and
 * stop() switch geometry, visibility, movie and _loading together, so these stay in step. Each
 * resize lays out picture and text again.
 */
#include "zoloadingview.h"

#include <QLabel>
#include <QMovie>

const char *const ZoLoadingView::movieFile = ":/resources/loading.gif";

ZoLoadingView::ZoLoadingView(QWidget *parent)
    : ZoWidget(parent), _movie(new QMovie(movieFile)), _pictureLabel(new QLabel(this)),
      _textLabel(new QLabel(this)) {
    _pictureLabel->setAlignment(Qt::AlignCenter);
    _pictureLabel->setContentsMargins(0, 0, 0, 0);
    _pictureLabel->setMovie(_movie);
    _textLabel->setTextFormat(Qt::PlainText);
    _textLabel->setAlignment(Qt::AlignCenter);
    _textLabel->setStyleSheet("QLabel{color:#ffffff;}");
    // Begins in the stopped state: hidden, empty and with _loading false.
    stop();
}

ZoLoadingView::~ZoLoadingView() {
    // The label outlives this destructor body, so it must drop the movie before the deletion.
    _pictureLabel->setMovie(nullptr);
    delete _movie;
}

void ZoLoadingView::start(QWidget *owner, const QRect &rect) {
    _loading = true;
    // A valid rectangle wins over the owner. With neither, the geometry stays as it was, which
    // after stop() is empty.
    if (rect.isValid())
        setGeometry(rect);
    else if (owner)
        setGeometry(0, 0, owner->width(), owner->height());
    setVisible(true);
    raise();
    _movie->start();
}

void ZoLoadingView::stop() {
    setVisible(false);
    setGeometry(0, 0, 0, 0);
    _movie->stop();
    _loading = false;
}

void ZoLoadingView::setText(const QString &text) {
    _textLabel->setText(text);
}

void ZoLoadingView::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // The picture is a square of at most 100, shrinking to the shorter side of a small view. For
    // 300 x 200, s is 100 and y is 50, which puts the picture at x 100 and the text at y 154.
    const int s = qMin(qMin(h, 100), w);
    const int y = (h - s) / 2;
    _pictureLabel->setGeometry((w - s) / 2, y, s, s);
    _textLabel->setGeometry(20, y + s + 4, w - 40, 20);
}

void ZoLoadingView::mouseReleaseEvent(QMouseEvent *event) {
    ZoWidget::mouseReleaseEvent(event);
    // Without _hideOnClick a release leaves the view running until stop() is called.
    if (_hideOnClick)
        stop();
}
