/*
 * Shows a centred message and a clickable line below it on a translucent background; the owner
 * connects backLabel() to decide what a click does.
 */
#include "zonosdcardview.h"

#include "zoclicklabel.h"
#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QLabel>

ZoNoSdcardView::ZoNoSdcardView(QWidget *parent)
    : ZoWidget(parent), _messageLabel(new QLabel(this)), _backLabel(new ZoClickLabel(this)) {
    setBackgroundColor(0x000000, 136);
    _messageLabel->setFont(ZoWidgetUtils::font(21));
    _messageLabel->setStyleSheet("QLabel{color:#ffffff;}");
    _messageLabel->setAlignment(Qt::AlignCenter);
    _messageLabel->setText(ZoLanguage::translate("please_check_the_sd_card"));
    _backLabel->setFont(ZoWidgetUtils::font(20));
    _backLabel->setStyleSheet("QLabel{color:#daa064;}");
    _backLabel->setAlignment(Qt::AlignCenter);
    _backLabel->setText(ZoLanguage::translate("back_to_live"));
}

void ZoNoSdcardView::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    const int w = width(), h = height();
    // The two 30-pixel lines meet at half height: at height 400 the message spans 170 to 200 and
    // the back label 200 to 230.
    _messageLabel->setGeometry(0, h / 2 - 30, w, 30);
    _backLabel->setGeometry((w - 150) / 2, h / 2, 150, 30);
}
