#ifndef ZOALERTDIALOG_H
#define ZOALERTDIALOG_H

#include "zomessagedialog.h"

// A message with OK (blue, left, accepts) and cancel (right, rejects).
class ZoAlertDialog : public ZoMessageDialog {
    Q_OBJECT
public:
    explicit ZoAlertDialog(QWidget *parent = nullptr);

    QPushButton *okButton() const { return acceptButton(); }
};

#endif
