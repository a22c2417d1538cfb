/*
 * Covers a widget with a busy picture and text until stop() or a mouse release. start() moves the
 * view to the requested parent, sizes it and runs the animation, so one view can serve several
 * parents in turn. stop() hides it and halts the animation.
 */
#include "zoloadingmessageview.h"

#include "zoanimationview.h"

#include <QLabel>
#include <QPixmap>

const char *const ZoLoadingMessageView::pictureFile = ":/resources/loading.png";

ZoLoadingMessageView::ZoLoadingMessageView(QWidget *parent)
    : ZoWidget(parent), _animation(new ZoAnimationView(this)), _label(new QLabel(this)) {
    setBackgroundColor(0x000000, 136);
    _animation->setPixmap(QPixmap(pictureFile));
    _label->setTextFormat(Qt::PlainText);
    _label->setStyleSheet("QLabel{color:#ffffff;};");
    _label->setAlignment(Qt::AlignCenter);
}

void ZoLoadingMessageView::setText(const QString &text) {
    _label->setText(text);
}

void ZoLoadingMessageView::start(QWidget *parent, const QRect &rect) {
    // Hidden first, so the parent's children rectangle leaves the view out.
    setVisible(false);
    // setParent() hides the widget and resets its position, so it comes before the geometry and
    // the show.
    if (parentWidget() != parent)
        setParent(parent);
    if (rect.isValid())
        setGeometry(rect);
    else if (parent)
        setGeometry(parent->childrenRect());
    setVisible(true);
    // Siblings created later would otherwise be drawn over the view.
    raise();
    _animation->start();
}

void ZoLoadingMessageView::stop() {
    setVisible(false);
    _animation->stop();
}

void ZoLoadingMessageView::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // In a view of 300 x 200 the picture is at (100, 50) and the text line at y 130.
    _animation->setGeometry((w - 100) / 2, (h - 100) / 2, 100, 100);
    _label->setGeometry(20, h / 2 + 30, w - 40, 30);
}

void ZoLoadingMessageView::mouseReleaseEvent(QMouseEvent *event) {
    ZoWidget::mouseReleaseEvent(event);
    // A release of whichever button dismisses the view.
    stop();
}
