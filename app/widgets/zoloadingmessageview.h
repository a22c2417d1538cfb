#ifndef ZOLOADINGMESSAGEVIEW_H
#define ZOLOADINGMESSAGEVIEW_H

#include "zowidget.h"

class QLabel;
class ZoAnimationView;

// Dark overlay with a turning busy picture and a line of text.
class ZoLoadingMessageView : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoLoadingMessageView(QWidget *parent = nullptr);

    static const char *const pictureFile;

    void setText(const QString &text);
    // Shows the view over parent at rect, or over the parent's children
    // when rect is invalid.
    void start(QWidget *parent, const QRect &rect = QRect());
    // Hides the view; it stays the parent's child, so the parent still owns
    // (and in the end deletes) it.
    void stop();

    ZoAnimationView *animationView() const { return _animation; }
    QLabel *label() const { return _label; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ZoAnimationView *_animation;
    QLabel *_label;
};

#endif
