/*
 * Passes the release to QLabel first, then emits click.
 */
#include "clicklabel.h"

ClickLabel::ClickLabel(QWidget *parent) : QLabel(parent) {}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event) {
    QLabel::mouseReleaseEvent(event);
    emit click();
}
