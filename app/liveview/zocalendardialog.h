/*
 * Declares a dialog that owns a month view and two buttons as Qt children and reports the chosen
 * day through date().
 */
#ifndef ZOCALENDARDIALOG_H
#define ZOCALENDARDIALOG_H

#include "zodialog.h"
#include "zotimelinemark.h"

#include <QDate>
#include <QVector>

class QPushButton;
class ZoCalendarView;

// Modal month calendar to choose the day to play back; OK accepts.
class ZoCalendarDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoCalendarDialog(QWidget *parent = nullptr);

    // Changes the month on show and leaves the selected day as it was.
    void setDate(const QDate &date);
    // Invalid until a day has been selected in the view.
    QDate date() const;
    void setMarks(const QVector<ZoTimeLineMark> &marks);

    // The dialog owns these widgets; callers must not delete them.
    ZoCalendarView *calendarView() const { return _calendarView; }
    QPushButton *okButton() const { return _okButton; }
    QPushButton *closeButton() const { return _closeButton; }

signals:
    // Sent at each day click, before the user has confirmed with OK.
    void clickDate(QDate date);

private slots:
    void _onClickOkButton(bool checked);
    void _onClickCloseButton(bool checked);
    void _onClickDate(QDate date);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    ZoCalendarView *_calendarView;
    QPushButton *_okButton;
    QPushButton *_closeButton;
};

#endif
