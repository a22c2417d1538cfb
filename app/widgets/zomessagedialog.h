#ifndef ZOMESSAGEDIALOG_H
#define ZOMESSAGEDIALOG_H

#include "zodialog.h"

class QLabel;
class QPushButton;

// Common body of the alert and confirm dialogs: a title, a text, an
// accepting button, a cancel button and the close button.
class ZoMessageDialog : public ZoDialog {
    Q_OBJECT
public:
    void setTitle(const QString &title);
    void setText(const QString &text);

    QLabel *titleLabel() const { return _titleLabel; }
    QLabel *textLabel() const { return _textLabel; }
    QPushButton *acceptButton() const { return _acceptButton; }
    QPushButton *cancelButton() const { return _cancelButton; }
    QPushButton *closeButton() const { return _closeButton; }

protected:
    ZoMessageDialog(QWidget *parent, const char *acceptKey, const char *acceptSheet,
                    bool acceptOnLeft);
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickOkButton(bool checked);
    void _onClickCancelButton(bool checked);
    void _onClickCloseButton(bool checked);

private:
    QLabel *_titleLabel;
    QLabel *_textLabel;
    QPushButton *_acceptButton;
    QPushButton *_cancelButton;
    QPushButton *_closeButton;
    bool _acceptOnLeft;
};

#endif
