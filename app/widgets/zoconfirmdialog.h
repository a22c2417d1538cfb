#ifndef ZOCONFIRMDIALOG_H
#define ZOCONFIRMDIALOG_H

#include "zomessagedialog.h"

// A question with cancel (left, rejects) and confirm (right, accepts).
class ZoConfirmDialog : public ZoMessageDialog {
    Q_OBJECT
public:
    explicit ZoConfirmDialog(QWidget *parent = nullptr);

    QPushButton *confirmButton() const { return acceptButton(); }
};

#endif
