/*
 * Plays the loading movie in a label that fills a fixed 100 x 100 dialog, starting at
 * construction.
 */
#include "zoloadingdialog.h"

#include "zoloadingview.h"

#include <QLabel>
#include <QMovie>

ZoLoadingDialog::ZoLoadingDialog(QWidget *parent)
    : QDialog(parent), _movie(new QMovie(ZoLoadingView::movieFile)), _label(new QLabel(this)) {
    setFixedSize(100, 100);
    setWindowOpacity(0.5);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    setContentsMargins(0, 0, 0, 0);
    _label->setContentsMargins(0, 0, 0, 0);
    _label->setGeometry(0, 0, 100, 100);
    _label->setMovie(_movie);
    _movie->start();
}

ZoLoadingDialog::~ZoLoadingDialog() {
    // The movie has no parent and is deleted here, before QWidget deletes the label, so the label
    // lets go of it first.
    _label->setMovie(nullptr);
    delete _movie;
}

void ZoLoadingDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    _label->move((width() - _label->width()) / 2, (height() - _label->height()) / 2);
}
