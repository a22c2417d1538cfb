/*
 * Shows a text in a modal dialog that closes after a time or on a mouse release. Both ways end in
 * _invokeTimer(), so exec() then returns the accepted result. The size comes from the label and
 * the padding, so the calls go setPadding(), setText(), centerInParent(), exec().
 */
#include "zotoastdialog.h"

#include "zodialog.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QTimer>

ZoToastDialog::ZoToastDialog(QWidget *parent)
    : QDialog(parent), _label(new QLabel(this)), _timer(new QTimer(this)) {
    setWindowFlags(ZoDialog::dialogWindowFlags());
    setStyleSheet("QDialog{background-color:white; border: 1px solid #CCCCCC;border-radius:5px;}");
    _label->setTextFormat(Qt::PlainText);
    _label->setAlignment(Qt::AlignCenter);
    ZoWidgetUtils::setFont(_label, 17);
    ZoWidgetUtils::setLabelColor(_label, 0x19A4FF);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &ZoToastDialog::_invokeTimer);
}

void ZoToastDialog::setText(const QString &text) {
    _label->setText(text);
    _label->adjustSize();
    resize(_label->width() + 2 * _paddingX, _label->height() + 2 * _paddingY);
}

void ZoToastDialog::setPadding(int x, int y) {
    _paddingX = x;
    _paddingY = y;
}

int ZoToastDialog::exec(int msec) {
    // Started before QDialog::exec() blocks; the event loop in there delivers the timeout.
    _timer->start(msec);
    return QDialog::exec();
}

void ZoToastDialog::centerInParent() {
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    // A 200 by 60 dialog in an 800 by 600 parent gets the position (300, 270).
    ZoDialog::placeInParent(this, QRect((parent->width() - width()) / 2,
                                        (parent->height() - height()) / 2, width(), height()));
}

void ZoToastDialog::mouseReleaseEvent(QMouseEvent *event) {
    QDialog::mouseReleaseEvent(event);
    _invokeTimer();
}

void ZoToastDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    _label->move(_paddingX, _paddingY);
}

void ZoToastDialog::_invokeTimer() {
    accept();
    // After a click the timer may still be running and would accept a second time.
    _timer->stop();
}
