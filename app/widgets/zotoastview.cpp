/*
 * Builds a translucent rounded box that takes its size from its label. The constructor sets font
 * and text before fitToLabel(), which measures them. setPadding() only stores its numbers, so
 * fitToLabel() has to follow it for the box to change.
 */
#include "zotoastview.h"

#include "zowidgetutils.h"

#include <QLabel>

ZoToastView::ZoToastView(QWidget *parent, const QString &text)
    : ZoWidget(parent), _label(new QLabel(this)) {
    setBackgroundColor(0x000000, 32);
    setBorder(1, 5, 0x000000, 0);
    _label->setTextFormat(Qt::PlainText);
    ZoWidgetUtils::setFont(_label, 14);
    _label->setStyleSheet("QLabel{color:#ffffff}");
    _label->setText(text);
    fitToLabel();
}

void ZoToastView::setPadding(int x, int y) {
    _paddingX = x;
    _paddingY = y;
}

void ZoToastView::fitToLabel() {
    _label->adjustSize();
    resize(_label->width() + 2 * _paddingX, _label->height() + 2 * _paddingY);
}

void ZoToastView::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    _label->move(_paddingX, _paddingY);
}
