/*
 * Shows the current media folder, lets the user pick another and stores it on OK. The text of the
 * path label is the only place where the choice is held between the steps: the constructor fills
 * it, the folder chooser replaces it and OK reads it back. The setting is written only on OK, so
 * closing the dialog drops a choice without any undoing.
 */
#include "zomediapathdialog.h"

#include "zoconfigure.h"
#include "zodialoglook.h"
#include "zofileutils.h"
#include "zolanguage.h"
#include "zotoast.h"
#include "zowidget.h"
#include "zowidgetutils.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

using namespace ZoDialogLook;

// The name under which the folder is stored; changing it would leave folders saved earlier unread
// under the old name.
const char *const ZoMediaPathDialog::settingKey = "ZoMediaRoot";

// The path label and the select button are children of the path box, so their coordinates in
// resizeEvent count from the box and not from the dialog.
ZoMediaPathDialog::ZoMediaPathDialog(QWidget *parent)
    : ZoDialog(parent), _titleLabel(makeLabel(this, 14, Qt::AlignLeft | Qt::AlignVCenter, false)),
      _pathBox(new ZoWidget(this)),
      _pathLabel(makeLabel(_pathBox, 14, Qt::AlignLeft | Qt::AlignVCenter, false)),
      _selectButton(new QPushButton(_pathBox)),
      _okButton(new QPushButton(ZoLanguage::translate("ok"), this)),
      _closeButton(makeCloseButton(this)), _toast(new ZoToast(this)) {
    setStyleSheet(dialogSheet);
    _titleLabel->setText(QString("%1:").arg(
        ZoLanguage::translate("please_choose_the_live_shooting_and_video_storage_path")));
    _pathBox->setBorder(1, 1, 0x2B2B2B, 255);
    ZoFileUtils files;
    _pathLabel->setText(files.mediaRoot());
    ZoWidgetUtils::setButtonImages(_selectButton, ":/resources/select_normal.png",
                                   ":/resources/select_pressed.png",
                                   ":/resources/select_pressed.png");
    _okButton->setStyleSheet("QPushButton{background:#19a4ff;color:#ffffff;border-radius:25px;};");
    connect(_selectButton, &QPushButton::clicked, this, &ZoMediaPathDialog::_onClickSelectButton);
    connect(_closeButton, &QPushButton::clicked, this, &ZoMediaPathDialog::_onClickCloseButton);
    connect(_okButton, &QPushButton::clicked, this, &ZoMediaPathDialog::_onClickOkButton);
    setMinimumSize(480, 250);
    initGeometry(parent, 480, 250);
}

// At 480 by 250 the path box is 438 wide, which puts the 38 pixel select button at x 399 and
// leaves one pixel for the border on its right. The OK button lands at 60, 160.
void ZoMediaPathDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    const int w = width();
    const int h = height();
    _titleLabel->setGeometry(20, 50, w - 40, 20);
    _pathBox->setGeometry(21, 80, w - 42, 40);
    const int bw = _pathBox->width();
    _pathLabel->setGeometry(5, 7, bw - 30, 25);
    _selectButton->setGeometry(bw - 39, 1, 38, 38);
    _okButton->setGeometry((w - 360) / 2, h - 90, 360, 50);
    placeCloseButton(_closeButton, w);
}

// Cancelling the chooser, or an empty selection, leaves the shown path as it was. A new path only
// changes the label until OK is clicked.
void ZoMediaPathDialog::_onClickSelectButton(bool) {
    QFileDialog chooser(this, QString(), QString(), QString());
    chooser.setFileMode(QFileDialog::Directory);
    if (chooser.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = chooser.selectedFiles();
    if (!chosen.isEmpty())
        _pathLabel->setText(chosen.first());
}

void ZoMediaPathDialog::_onClickCloseButton(bool) {
    reject();
}

// The dialog is accepted only after sync() has reported success, so an Accepted result means the
// setting was written.
void ZoMediaPathDialog::_onClickOkButton(bool) {
    ZoConfigure conf;
    conf.setString(settingKey, _pathLabel->text());
    if (!conf.sync()) {
        // Stays open: the folder was not kept, the user may try again.
        _toast->show(this, ZoLanguage::translate("settings_could_not_be_saved"), 0, 3000);
        return;
    }
    accept();
}
