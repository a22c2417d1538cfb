#ifndef ZOCALENDARDAYVIEW_H
#define ZOCALENDARDAYVIEW_H

#include <QDate>
#include <QFont>
#include <QWidget>

// One day of the calendar grid: its number, a dot when it holds recordings,
// a ring for today and a disc for the selected day with recordings.
class ZoCalendarDayView : public QWidget {
    Q_OBJECT
public:
    enum State { StatePlain = 0, StateSelected = 1, StateToday = 2 };

    explicit ZoCalendarDayView(QWidget *parent = nullptr);

    QDate date() const { return _date; }
    void setDate(const QDate &date);
    void setDate(int year, int month, int day);
    int state() const { return _state; }
    void setState(int state);
    bool hasRecord() const { return _hasRecord; }
    void setHasRecord(bool hasRecord);

signals:
    void click();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QFont _font;
    bool _hasRecord = false;
    int _state = StatePlain;
    QDate _date;
};

#endif
