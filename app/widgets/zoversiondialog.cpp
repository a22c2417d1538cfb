/*
 * Builds a small dialog that shows one translated line with the version number and ends as
 * rejected when its close button is clicked.
 */
#include "zoversiondialog.h"

#include "zodialoglook.h"
#include "zolanguage.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPushButton>

using namespace ZoDialogLook;

const char *const ZoVersionDialog::version = "1.1.6";

ZoVersionDialog::ZoVersionDialog(QWidget *parent)
    : ZoDialog(parent), _label(makeLabel(this, 18, Qt::AlignCenter, false)),
      _closeButton(makeCloseButton(this)) {
    setStyleSheet(dialogSheet);
    ZoWidgetUtils::setLabelColor(_label, 0x666666);
    _label->setText(QString("%1: %2").arg(ZoLanguage::translate("current_version"), version));
    connect(_closeButton, &QPushButton::clicked, this, &ZoVersionDialog::_onClickCloseButton);
    setMinimumSize(376, 128);
    initGeometry(parent, 376, 128);
}

void ZoVersionDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    // Keeps a strip 30 pixels high in the middle, 10 pixels from either side: at 376 x 128 the
    // label starts at y 49 and is 356 wide.
    _label->setGeometry(10, (height() - 30) / 2, width() - 20, 30);
    placeCloseButton(_closeButton, width());
}

void ZoVersionDialog::_onClickCloseButton(bool) {
    reject();
}
