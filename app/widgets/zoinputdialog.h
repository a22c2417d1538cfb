#ifndef ZOINPUTDIALOG_H
#define ZOINPUTDIALOG_H

#include "zodialog.h"

class QLabel;
class QLineEdit;
class QLineEditFilter;
class QPushButton;

// One line of text with OK; the text can be limited to a display width in
// which every character from U+0100 up counts two.
class ZoInputDialog : public ZoDialog {
    Q_OBJECT
public:
    explicit ZoInputDialog(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setText(const QString &text);
    void setPlaceholderText(const QString &text);
    // -1: no limit.
    void setMaxLength(int maxWidth);
    QString text() const;

    QLabel *titleLabel() const { return _titleLabel; }
    QLineEdit *lineEdit() const { return _lineEdit; }
    QPushButton *okButton() const { return _okButton; }
    QPushButton *closeButton() const { return _closeButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void _onClickOkButton(bool checked);
    void _onClickCancelButton(bool checked);
    void _onClickCloseButton(bool checked);
    void _onEditTextChanged(const QString &text);

private:
    QLabel *_titleLabel;
    QLineEdit *_lineEdit;
    QPushButton *_okButton;
    QPushButton *_closeButton;
    QLineEditFilter *_filter;
    int _maxWidth = -1;
};

#endif
