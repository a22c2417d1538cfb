/*
 * Shows a title and a path, and hands the path to the desktop when the user chooses to open it.
 * The constructor builds the children and wires both cancel and close to reject(), while
 * resizeEvent() does the layout. setPath() stores the path that the open button later reads, so it
 * has to be called before the dialog is used.
 */
#include "zodirectorydialog.h"

#include "zodialoglook.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QtDebug>

using namespace ZoDialogLook;

ZoDirectoryDialog::ZoDirectoryDialog(QWidget *parent)
    : ZoDialog(parent), _titleLabel(makeLabel(this, 0, Qt::AlignCenter, false)),
      _pathLabel(makeLabel(this, 0, Qt::AlignHCenter | Qt::AlignTop, true)),
      _openButton(makeButton(this, "open_the_folder", blueButtonSheet, 16)),
      _cancelButton(makeButton(this, "cancel", whiteButtonSheet, 16)),
      _closeButton(makeCloseButton(this)) {
    setStyleSheet(dialogSheet);
    connect(_openButton, &QPushButton::clicked, this, &ZoDirectoryDialog::_onClickOpenFolderButton);
    connect(_cancelButton, &QPushButton::clicked, this, &ZoDirectoryDialog::_onClickCancelButton);
    connect(_closeButton, &QPushButton::clicked, this, &ZoDirectoryDialog::_onClickCancelButton);
    setMinimumSize(482, 354);
    initGeometry(parent, 482, 354);
}

void ZoDirectoryDialog::setTitle(const QString &title) {
    setLabelText(_titleLabel, title);
}

void ZoDirectoryDialog::setPath(const QString &path) {
    // Kept apart from the label so that opening does not depend on the displayed text.
    _path = path;
    setLabelText(_pathLabel, path);
}

QUrl ZoDirectoryDialog::folderUrl(const QString &path) {
    // Treats the text as a file path, not as URL syntax: a "#" in a folder name stays part of the
    // path instead of starting a fragment.
    return QUrl::fromLocalFile(path);
}

void ZoDirectoryDialog::resizeEvent(QResizeEvent *event) {
    ZoDialog::resizeEvent(event);
    const int w = width();
    // Overrides the sizes that setLabelText() gave the labels.
    _titleLabel->setGeometry(0, 80, w, 20);
    _pathLabel->setGeometry(20, 138, w - 40, 45);
    placeButtonPair(_openButton, _cancelButton, height());
    placeCloseButton(_closeButton, w);
}

void ZoDirectoryDialog::_onClickOpenFolderButton(bool) {
    const QUrl url = folderUrl(_path);
    if (!QDesktopServices::openUrl(url))
        qWarning() << "could not open the folder" << url.toString();
    // The dialog closes as accepted even when opening failed; the failure appears just in the log.
    accept();
}

void ZoDirectoryDialog::_onClickCancelButton(bool) {
    reject();
}
