/*
 * Wraps the month view in a dialog with OK and close buttons and passes dates and marks straight
 * through to it. Clicking a day selects it in the view and is forwarded as clickDate(), but the
 * dialog stays open until OK accepts or close rejects. setDate() moves the shown month, while
 * date() reads the picked day, so the two need not agree.
 */
#include "zocalendardialog.h"

#include "zocalendarview.h"
#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QPushButton>

ZoCalendarDialog::ZoCalendarDialog(QWidget *parent)
    : ZoDialog(parent), _calendarView(new ZoCalendarView(this)), _okButton(new QPushButton(this)),
      _closeButton(new QPushButton(this)) {
    setStyleSheet("QDialog{background-color:white; border: 1px solid #CCCCCC;}");
    setMinimumSize(480, 415);
    initGeometry(parent, 480, 415);
    _okButton->setStyleSheet("QPushButton{background:#19a4ff;color:#ffffff;border-radius:25px;}");
    _okButton->setText(ZoLanguage::translate("ok"));
    ZoWidgetUtils::setButtonImages(_closeButton, ":/resources/close_normal.png",
                                   ":/resources/close_normal.png", ":/resources/close_hover.png");
    connect(_okButton, &QPushButton::clicked, this, &ZoCalendarDialog::_onClickOkButton);
    connect(_closeButton, &QPushButton::clicked, this, &ZoCalendarDialog::_onClickCloseButton);
    connect(_calendarView, &ZoCalendarView::clickCalendar, this, &ZoCalendarDialog::_onClickDate);
}

void ZoCalendarDialog::setDate(const QDate &date) {
    _calendarView->setDate(date);
}

QDate ZoCalendarDialog::date() const {
    return _calendarView->selectedDate();
}

void ZoCalendarDialog::setMarks(const QVector<ZoTimeLineMark> &marks) {
    _calendarView->setMarks(marks);
}

void ZoCalendarDialog::_onClickOkButton(bool) {
    accept();
}

void ZoCalendarDialog::_onClickCloseButton(bool) {
    reject();
}

void ZoCalendarDialog::_onClickDate(QDate date) {
    emit clickDate(date);
}

void ZoCalendarDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    const int w = width(), h = height();
    // At the minimum height of 415 the calendar ends at 310 and the OK button starts at 325.
    // Lowering the minimum by more than 15 pixels would make them overlap.
    _calendarView->setGeometry((w - 250) / 2, 50, 250, 260);
    _okButton->setGeometry((w - 360) / 2, h - 90, 360, 50);
    _closeButton->setGeometry(w - 30, 15, 15, 15);
}
