/*
 * A dialog that lays out its label and close button anew at each resize and lends both widgets to
 * callers by pointer.
 */
#ifndef ZOVERSIONDIALOG_H
#define ZOVERSIONDIALOG_H

#include "zodialog.h"

class QLabel;
class QPushButton;

// Shows the program's version.
class ZoVersionDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoVersionDialog(QWidget *parent = nullptr);

    // The version the update check compares with.
    static const char *const version;

    QLabel *label() const { return _label; }
    QPushButton *closeButton() const { return _closeButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    // Receives clicked(); the checked state that comes with it is not used.
    void _onClickCloseButton(bool checked);

private:
    QLabel *_label;
    QPushButton *_closeButton;
};

#endif
