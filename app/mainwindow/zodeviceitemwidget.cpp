/*
 * Shows an entry's name under a picture area, both placed by hand on each resize. The name is read
 * once in setDeviceGroup, so a renamed entry must be set again; null empties the label.
 */
#include "zodeviceitemwidget.h"

#include "zodevicegroup.h"
#include "zowidgetutils.h"

#include <QLabel>

ZoDeviceItemWidget::ZoDeviceItemWidget(QWidget *parent)
    : ZoWidget(parent), picture(new QLabel(this)), name(new QLabel(this)) {
    name->setFont(ZoWidgetUtils::font(13));
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name->setStyleSheet(ZoWidgetUtils::labelColorSheet(0x999999) + "QLabel{background:#dfdfdf};");
}

void ZoDeviceItemWidget::setDeviceGroup(ZoDeviceGroup *g) {
    group = g;
    picture->setStyleSheet("QLabel{background-image:url(:/resources/device_bg.png)};");
    name->setText(g ? g->name() : QString());
}

void ZoDeviceItemWidget::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    picture->setGeometry(5, 5, width() - 10, height() - 30);
    // On a card 200 high the name runs from y 170 to 195.
    name->setGeometry(5, height() - 30, width() - 10, 25);
}
