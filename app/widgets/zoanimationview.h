/*
 * Declares a widget that holds a picture, its angle and a timer that exists only between start()
 * and stop(), which is what isRunning() reports.
 */
#ifndef ZOANIMATIONVIEW_H
#define ZOANIMATIONVIEW_H

#include <QPixmap>
#include <QWidget>

class QTimer;

// Turns a still picture by a fixed step at a fixed interval.
class ZoAnimationView : public QWidget {
    Q_OBJECT
public:
    explicit ZoAnimationView(QWidget *parent = nullptr);

    void setPixmap(const QPixmap &pixmap);
    void setStep(double step) { _step = step; }
    void setInterval(int msec) { _interval = msec; }
    void start();
    void stop();

    double angle() const { return _angle; }
    double step() const { return _step; }
    int interval() const { return _interval; }
    QPixmap pixmap() const { return _pixmap; }
    bool isRunning() const { return _timer != nullptr; }

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void _doAnimation();

private:
    QPixmap _pixmap;
    double _angle = 0.0;
    // Degrees per tick: with 100 ms between ticks, ten steps of 36 make one full turn each second.
    double _step = 36.0;
    int _interval = 100;
    QTimer *_timer = nullptr;
};

#endif
