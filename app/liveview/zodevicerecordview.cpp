/*
 * Lays out the recording bar as a title, the elapsed time and two buttons; it formats the seconds
 * it is given but keeps no clock, leaving the time and the button clicks to its owner.
 */
#include "zodevicerecordview.h"

#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPushButton>

namespace {
const char *const kButtonStyle =
    "QPushButton{background:#f4f4f4;border-style:solid;border-width:1px;border-color:#19a4ff;"
    "border-radius:5px;color:#19a4ff;};";
}

// Sets texts and colours alone. The children get their places in resizeEvent, so the bar needs a
// size before they stand where they belong.
ZoDeviceRecordView::ZoDeviceRecordView(QWidget *parent)
    : ZoWidget(parent), _titleLabel(new QLabel(this)), _timeLabel(new QLabel(this)),
      _cancelButton(new QPushButton(this)), _saveButton(new QPushButton(this)) {
    setObjectName(QStringLiteral("recordBar"));
    _titleLabel->setObjectName(QStringLiteral("recordTitle"));
    _timeLabel->setObjectName(QStringLiteral("recordTime"));
    _cancelButton->setObjectName(QStringLiteral("recordCancel"));
    _saveButton->setObjectName(QStringLiteral("recordSave"));

    setBackgroundColor(0xF4F4F4, 255);
    setBorder(1, 5, 0xF4F4F4, 255);
    _titleLabel->setText(ZoLanguage::translate(QStringLiteral("video_has_been_recorded")));
    ZoWidgetUtils::setLabelColor(_titleLabel, 0x666666);
    ZoWidgetUtils::setFont(_titleLabel, 16);
    _timeLabel->setText(QStringLiteral("00:00:00"));
    ZoWidgetUtils::setLabelColor(_timeLabel, 0x666666);
    ZoWidgetUtils::setFont(_timeLabel, 16);
    _cancelButton->setText(ZoLanguage::translate(QStringLiteral("cancel")));
    _cancelButton->setStyleSheet(QLatin1String(kButtonStyle));
    _saveButton->setText(ZoLanguage::translate(QStringLiteral("save")));
    _saveButton->setStyleSheet(QLatin1String(kButtonStyle));
}

// Cuts fractions off instead of rounding: 3725.9 becomes 3725 and then 01:02:05. Two digits are a
// minimum, so 100 hours read 100:00:00.
QString ZoDeviceRecordView::timeText(double seconds) {
    const int t = int(seconds);
    return QString::asprintf("%02d:%02d:%02d", t / 3600, (t % 3600) / 60, t % 60);
}

void ZoDeviceRecordView::setTime(double seconds) {
    _timeLabel->setText(timeText(seconds));
}

// Title and time are fixed from the left, the buttons from the right. At the 500 by 60 the panel
// gives it, y is 15, cancel starts at 318 and save at 408, with 10 pixels between them.
void ZoDeviceRecordView::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    const int w = width();
    const int y = (height() - 30) / 2;
    _titleLabel->setGeometry(15, y, 200, 30);
    _timeLabel->setGeometry(230, y, 100, 30);
    _cancelButton->setGeometry(w - 182, y, 80, 30);
    _saveButton->setGeometry(w - 92, y, 80, 30);
}
