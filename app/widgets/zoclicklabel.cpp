/*
 * Turns the release of whichever mouse button into click(false), after QLabel's own handling.
 */
#include "zoclicklabel.h"

ZoClickLabel::ZoClickLabel(QWidget *parent) : QLabel(parent) {}

void ZoClickLabel::mouseReleaseEvent(QMouseEvent *event) {
    QLabel::mouseReleaseEvent(event);
    emit click(false);
}
