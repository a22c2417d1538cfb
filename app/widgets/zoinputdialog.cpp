/*
 * Asks for one line of text and closes as accepted only when the line is not empty. Each text
 * change, typed or set by code, passes through _onEditTextChanged(), which cuts it to the display
 * width limit. The caller sets title, text and limit, runs the dialog and then reads text().
 * Positions come from resizeEvent(), apart from the title's height, which setTitle() determines.
 */
#include "zoinputdialog.h"

#include "qlineeditfilter.h"
#include "zodialoglook.h"
#include "zoutils.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace ZoDialogLook;

namespace {

const char *const lineEditSheet =
    "QLineEdit {border:1px solid;border-radius:5px;border-color:rgb(128, 128, 128);color:rgb(0, "
    "0, 0);background-color: rgb(255, 255, 255); }QLineEdit:focus {border:1px "
    "solid;border-radius:5px;border-color:rgb(128, 128, 128);color:rgb(0, 0, 0);background-color: "
    "rgb(255, 255, 255);}";

} // namespace

ZoInputDialog::ZoInputDialog(QWidget *parent)
    : ZoDialog(parent), _titleLabel(makeLabel(this, 0, Qt::AlignCenter, false)),
      _lineEdit(new QLineEdit(this)), _okButton(makeButton(this, "ok", blueButtonSheet, 18)),
      _closeButton(makeCloseButton(this)), _filter(new QLineEditFilter(this)) {
    setStyleSheet(inputDialogSheet);
    _lineEdit->setStyleSheet(lineEditSheet);
    connect(_okButton, &QPushButton::clicked, this, &ZoInputDialog::_onClickOkButton);
    connect(_closeButton, &QPushButton::clicked, this, &ZoInputDialog::_onClickCloseButton);
    connect(_lineEdit, &QLineEdit::textChanged, this, &ZoInputDialog::_onEditTextChanged);
    setMinimumSize(482, 260);
    initGeometry(parent, 482, 260);
}

void ZoInputDialog::setTitle(const QString &title) {
    _titleLabel->setText(title);
    // Wrapping has to be on before adjustSize(), which then finds a height for the wrapped text.
    // Only that height lasts, as the width is set to the dialog's less 40.
    _titleLabel->setWordWrap(true);
    _titleLabel->setScaledContents(true);
    _titleLabel->adjustSize();
    _titleLabel->resize(width() - 40, _titleLabel->height());
}

void ZoInputDialog::setText(const QString &text) {
    _lineEdit->setText(text);
}

void ZoInputDialog::setPlaceholderText(const QString &text) {
    _filter->attach(_lineEdit, text);
}

void ZoInputDialog::setMaxLength(int maxWidth) {
    // Text already in the line is not measured again until it next changes, so set the limit
    // before the text.
    _maxWidth = maxWidth;
}

QString ZoInputDialog::text() const {
    return _lineEdit->text();
}

void ZoInputDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    qDebug("ZoInputDialog resize");
    const int w = width();
    const int h = height();
    // Keeps the height found by setTitle(), so a wrapped title is not cut to one line.
    _titleLabel->setGeometry(20, 45, w - 40, _titleLabel->height());
    // At the initial 482 x 260 the line sits at y 107, and the OK button at x 61, y 180.
    _lineEdit->setGeometry(20, (h - 45) / 2, w - 40, 45);
    _okButton->setGeometry((w - 360) / 2, h - 80, 360, 50);
    placeCloseButton(_closeButton, w);
}

void ZoInputDialog::_onClickOkButton(bool) {
    // With an empty line the click does nothing and the dialog stays open. Spaces count as text.
    if (!_lineEdit->text().isEmpty())
        accept();
}

void ZoInputDialog::_onClickCancelButton(bool) {
    reject();
}

void ZoInputDialog::_onClickCloseButton(bool) {
    reject();
}

void ZoInputDialog::_onEditTextChanged(const QString &text) {
    // A negative limit switches the check off, while 0 admits no visible width. With a limit of 5,
    // two Latin letters and two Chinese characters measure 1 + 1 + 2 + 2 = 6 and are cut.
    if (_maxWidth < 0 || ZoUtils::displayWidth(text, 2) <= _maxWidth)
        return;
    // setText() emits textChanged again and so re-enters this slot; the nested call returns at the
    // test above once the text fits. It also moves the cursor to the end.
    _lineEdit->setText(ZoUtils::leftByWidth(text, 2, _maxWidth));
}
