#ifndef ZOCLICKER_H
#define ZOCLICKER_H

#include <QObject>
#include <QPointF>
#include <QPointer>

class QTimer;
class QWidget;

// Turns the mouse releases of one widget into a click (200 ms after the
// release), a double click and a right click with its position.
class ZoClicker : public QObject {
    Q_OBJECT
public:
    explicit ZoClicker(QObject *parent = nullptr);
    ~ZoClicker() override;

    void setWidget(QWidget *widget);
    void clearWidget();
    QWidget *widget() const { return _widget; }

    static constexpr int clickDelay = 200;

signals:
    void click();
    void doubleClick();
    void rightClick(int x, int y);

public slots:
    bool _inGeometry(int x, int y);

private slots:
    void _invokerClickTimer();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reset();

    QPointer<QWidget> _widget;
    bool _pressed = false;
    QTimer *_timer;
    QPointF _position;
    int _releaseCount = 0;
};

#endif
