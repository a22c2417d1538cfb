#ifndef ZOTITLEVIEW_H
#define ZOTITLEVIEW_H

#include <QPointer>
#include <QWidget>

// The blue title bar of a window: dragging it with the left button moves
// the window.
class ZoTitleView : public QWidget {
    Q_OBJECT
public:
    explicit ZoTitleView(QWidget *window);

signals:
    void mouseRelease();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> _window;
    bool _pressed = false;
    int _lastX = 0;
    int _lastY = 0;
};

#endif
