#ifndef ZOTIMELINEVIEW_H
#define ZOTIMELINEVIEW_H

#include "zotimelinemark.h"

#include <QVector>
#include <QWidget>

// Horizontal ruler of time: the centre line is the value (seconds since
// 1970), ticks and labels run either side, recorded spans are translucent
// bands. Dragging moves the value; the release reports it.
class ZoTimeLineView : public QWidget {
    Q_OBJECT
public:
    explicit ZoTimeLineView(QWidget *parent = nullptr);

    int value() const { return _value; }
    void setValue(int value);
    int minimum() const { return _minimum; }
    void setMinimum(int minimum);
    int maximum() const { return _maximum; }
    void setMaximum(int maximum);
    // The three below are divisors: values below 1 are stored as 1.
    int secondsPerTick() const { return _secondsPerTick; }
    void setSecondsPerTick(int seconds);
    int ticksPerLabel() const { return _ticksPerLabel; }
    void setTicksPerLabel(int ticks);
    int pixelsPerTick() const { return _pixelsPerTick; }
    void setPixelsPerTick(int pixels);

    const QVector<ZoTimeLineMark> &marks() const { return _marks; }
    void setMarks(const QVector<ZoTimeLineMark> &marks);

    int secondsToPixels(int seconds) const;
    int pixelsToSeconds(int pixels) const;
    bool isPressed() const { return _pressed; }

    // "MM/dd HH:mm" at local midnight, "HH:mm" otherwise.
    static QString labelText(int time);
    // The last label time at or before value for labels every span seconds,
    // on local boundaries of the UTC offset in force at value.
    static qint64 labelBoundary(int value, qint64 span);

signals:
    void valueChangeEnded(int value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _pressed = false;
    int _pressValue = 0;
    int _pressX = 0;
    int _pressY = 0;
    int _minimum = 0;
    int _maximum = 0;
    int _value = 960;
    int _pixelsPerTick = 15;
    int _ticksPerLabel = 5;
    int _secondsPerTick = 12;
    QVector<ZoTimeLineMark> _marks;
};

#endif
