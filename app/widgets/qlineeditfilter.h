#ifndef QLINEEDITFILTER_H
#define QLINEEDITFILTER_H

#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;

// Hides a line edit's placeholder while it has the focus.
class QLineEditFilter : public QObject {
    Q_OBJECT
public:
    explicit QLineEditFilter(QObject *parent = nullptr);

    void attach(QLineEdit *lineEdit, const QString &placeholder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QLineEdit> _lineEdit;
    QString _placeholder;
};

#endif
