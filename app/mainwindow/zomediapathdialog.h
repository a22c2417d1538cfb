/*
 * Declares the dialog for choosing the media folder. The accessors hand out the child widgets,
 * which the dialog still owns; the slots handle choosing, closing and storing.
 */
#ifndef ZOMEDIAPATHDIALOG_H
#define ZOMEDIAPATHDIALOG_H

#include "zodialog.h"

class QLabel;
class QPushButton;
class ZoToast;
class ZoWidget;

// Lets the user choose the folder below which snapshots and recordings are
// kept; OK stores it as "ZoMediaRoot".
class ZoMediaPathDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoMediaPathDialog(QWidget *parent = nullptr);

    // Shared by all instances and public, so other code can name the same setting without
    // repeating the string.
    static const char *const settingKey;

    QLabel *titleLabel() const { return _titleLabel; }
    ZoWidget *pathBox() const { return _pathBox; }
    QLabel *pathLabel() const { return _pathLabel; }
    QPushButton *selectButton() const { return _selectButton; }
    QPushButton *okButton() const { return _okButton; }
    QPushButton *closeButton() const { return _closeButton; }
    ZoToast *toast() const { return _toast; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickSelectButton(bool checked);
    void _onClickCloseButton(bool checked);
    void _onClickOkButton(bool checked);

private:
    QLabel *_titleLabel;
    // Must stay declared before the path label and the select button: members are initialised in
    // this order, and both take the box as their parent.
    ZoWidget *_pathBox;
    QLabel *_pathLabel;
    QPushButton *_selectButton;
    QPushButton *_okButton;
    QPushButton *_closeButton;
    ZoToast *_toast;
};

#endif
