/*
 * Paints a panel as a rounded rectangle, first the fill and then an optional outline over it. The
 * setters store their values and call update(), which only schedules a repaint, so several calls
 * in a row end in one paint. The overloads that take an rgb number go through color() to the
 * QColor ones.
 */
#include "zowidget.h"

#include <QPainter>

ZoWidget::ZoWidget(QWidget *parent) : QWidget(parent) {}

void ZoWidget::setBackgroundColor(const QColor &color) {
    _backgroundColor = color;
    update();
}

void ZoWidget::setBackgroundColor(int rgb, int alpha) {
    setBackgroundColor(color(rgb, alpha));
}

void ZoWidget::setBorderWidth(int width) {
    _borderWidth = width;
    update();
}

void ZoWidget::setBorderRadius(int radius) {
    _borderRadius = radius;
    update();
}

void ZoWidget::setBorderColor(const QColor &color) {
    _borderColor = color;
    update();
}

void ZoWidget::setBorder(int width, int radius, int rgb, int alpha) {
    setBorder(width, radius, color(rgb, alpha));
}

void ZoWidget::setBorder(int width, int radius, const QColor &color) {
    _borderWidth = width;
    _borderRadius = radius;
    _borderColor = color;
    update();
}

// Splits 0xRRGGBB into its bytes: 0x336699 with alpha 32 gives (51, 102, 153, 32).
QColor ZoWidget::color(int rgb, int alpha) {
    return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff, alpha);
}

void ZoWidget::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect r(0, 0, width(), height());
    // A transparent pen, because the painter's default pen would outline the fill in black.
    painter.setPen(QColor(0, 0, 0, 0));
    painter.setBrush(_backgroundColor);
    painter.drawRoundedRect(r, _borderRadius, _borderRadius, Qt::AbsoluteSize);
    if (_borderWidth > 0) {
        painter.setPen(QPen(_borderColor, _borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r, _borderRadius, _borderRadius, Qt::AbsoluteSize);
    }
}
