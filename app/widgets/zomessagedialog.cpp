/*
 * Builds the labels and buttons of a message dialog and maps the buttons to its result. The accept
 * button ends in accept(), cancel and close both in reject(). Each resize places the children
 * again from the current width and height.
 */
#include "zomessagedialog.h"

#include "zodialoglook.h"

#include <QLabel>
#include <QPushButton>

using namespace ZoDialogLook;

ZoMessageDialog::ZoMessageDialog(QWidget *parent, const char *acceptKey, const char *acceptSheet,
                                 bool acceptOnLeft)
    : ZoDialog(parent), _titleLabel(makeTitleLabel(this)), _textLabel(makeTextLabel(this)),
      _acceptButton(makeButton(this, acceptKey, acceptSheet, 16)),
      _cancelButton(makeButton(this, "cancel", whiteButtonSheet, 16)),
      _closeButton(makeCloseButton(this)), _acceptOnLeft(acceptOnLeft) {
    setStyleSheet(dialogSheet);
    connect(_acceptButton, &QPushButton::clicked, this, &ZoMessageDialog::_onClickOkButton);
    connect(_cancelButton, &QPushButton::clicked, this, &ZoMessageDialog::_onClickCancelButton);
    connect(_closeButton, &QPushButton::clicked, this, &ZoMessageDialog::_onClickCloseButton);
    // The minimum equals the size passed to initGeometry(), so the dialog can't be made smaller
    // than that; keep the two in step.
    setMinimumSize(482, 354);
    initGeometry(parent, 482, 354);
}

void ZoMessageDialog::setTitle(const QString &title) {
    setLabelText(_titleLabel, title);
}

void ZoMessageDialog::setText(const QString &text) {
    setLabelText(_textLabel, text);
}

void ZoMessageDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    placeMessageLabels(_titleLabel, _textLabel, width());
    // The order of the arguments decides which button comes first; the accepting one leads when
    // _acceptOnLeft is set.
    if (_acceptOnLeft)
        placeButtonPair(_acceptButton, _cancelButton, height());
    else
        placeButtonPair(_cancelButton, _acceptButton, height());
    placeCloseButton(_closeButton, width());
}

void ZoMessageDialog::_onClickOkButton(bool) {
    accept();
}

void ZoMessageDialog::_onClickCancelButton(bool) {
    reject();
}

void ZoMessageDialog::_onClickCloseButton(bool) {
    reject();
}
