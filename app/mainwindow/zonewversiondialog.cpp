/*
 * Presents the notes and the number of a newer version with two buttons, and reports the choice as
 * the dialog's result. The constructor builds and styles the widgets, the caller fills in the
 * texts with setVersion and setDescription, and resizeEvent lays everything out. Download ends in
 * accept() and later in reject(); the dialog itself downloads nothing.
 */
#include "zonewversiondialog.h"

#include "zodialoglook.h"
#include "zolanguage.h"
#include "zowidget.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

using namespace ZoDialogLook;

// The notes and the version label are children of the frame, so they move with it and are placed
// in its coordinates. The strings given to makeButton for the two buttons are translation keys or
// captions in the same style as the title's.
ZoNewVersionDialog::ZoNewVersionDialog(QWidget *parent)
    : ZoDialog(parent), _titleLabel(makeLabel(this, 22, Qt::AlignCenter, false)),
      _line(new ZoWidget(this)), _frame(new ZoWidget(this)), _description(new QTextBrowser(_frame)),
      _versionLabel(makeLabel(_frame, 12, Qt::AlignCenter, false)),
      _downloadButton(makeButton(this, "download", blueButtonSheet, 14)),
      _laterButton(makeButton(this, "remind_me_later",
                              "QPushButton{background:#ffffff;border-radius:5px;color:#000000;"
                              "border: 1px solid #19a4ff;}",
                              14)) {
    setStyleSheet("QDialog{background-color:white; border: 1px solid #CCCCCC;border-radius:5px;}");
    _titleLabel->setText(ZoLanguage::translate("find_new_version"));
    ZoWidgetUtils::setLabelColor(_titleLabel, 0x000000);
    _line->setBackgroundColor(0xdddddd, 255);
    _frame->setBorder(1, 0, 0x999999, 255);
    _description->setStyleSheet("QTextBrowser{color:#333333;border:none;}");
    _description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Notes may hold links and pictures; none of them is followed or loaded.
    _description->setOpenLinks(false);
    _description->setOpenExternalLinks(false);
    ZoWidgetUtils::setLabelColor(_versionLabel, 0x999999);
    ZoWidgetUtils::setFont(_versionLabel, 12);
    connect(_downloadButton, &QPushButton::clicked, this, &ZoNewVersionDialog::_onClickOkButton);
    connect(_laterButton, &QPushButton::clicked, this, &ZoNewVersionDialog::_onClickCancelButton);
    setMinimumSize(540, 480);
    initGeometry(parent, 540, 480);
}

void ZoNewVersionDialog::setVersion(const QString &text) {
    _versionLabel->setText(text);
}

// setPlainText shows markup as the characters it consists of, so tags in the notes are not
// interpreted.
void ZoNewVersionDialog::setDescription(const QString &text) {
    _description->setPlainText(text);
}

void ZoNewVersionDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    const int w = width();
    const int h = height();
    _titleLabel->setGeometry(0, 20, w, 40);
    _line->setGeometry(0, 63, w, 1);
    // The frame takes what is left between 93 pixels at the top and 181 at the bottom, and is the
    // only part that grows with the height. At a height of 480 it is 206 high and ends at 299,
    // above the download button at 335.
    const int frameHeight = h - 181 - 93;
    _frame->setGeometry((w - 360) / 2, 93, 360, frameHeight);
    // Leaves 15 pixels above the notes and 55 below them for the version label. In a frame 206
    // high the notes end at 151 and the label starts at 166.
    _description->setGeometry(15, 15, 360 - 30, frameHeight - 15 - 55);
    _versionLabel->setGeometry(10, frameHeight - 20 - 20, 360 - 20, 20);
    _downloadButton->setGeometry((w - 360) / 2, h - 145, 360, 44);
    _laterButton->setGeometry((w - 360) / 2, h - 80, 360, 44);
}

void ZoNewVersionDialog::_onClickOkButton() {
    accept();
}

void ZoNewVersionDialog::_onClickCancelButton() {
    reject();
}
