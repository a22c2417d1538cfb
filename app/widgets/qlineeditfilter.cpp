#include "qlineeditfilter.h"

#include <QEvent>
#include <QLineEdit>

QLineEditFilter::QLineEditFilter(QObject *parent) : QObject(parent) {}

void QLineEditFilter::attach(QLineEdit *lineEdit, const QString &placeholder) {
    if (_lineEdit && _lineEdit != lineEdit)
        _lineEdit->removeEventFilter(this);
    _lineEdit = lineEdit;
    _placeholder = placeholder;
    if (!lineEdit)
        return;
    lineEdit->installEventFilter(this);
    lineEdit->setPlaceholderText(placeholder);
}

bool QLineEditFilter::eventFilter(QObject *watched, QEvent *event) {
    // A line edit being destroyed still sends events from QWidget's
    // destructor, when it is no longer a QLineEdit: those are not ours.
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (!edit || edit != _lineEdit)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        _lineEdit->setPlaceholderText(QString());
    } else if (event->type() == QEvent::FocusOut) {
        _lineEdit->setPlaceholderText(_placeholder);
        _lineEdit->clearFocus();
    } else {
        return QObject::eventFilter(watched, event);
    }
    return false;
}
