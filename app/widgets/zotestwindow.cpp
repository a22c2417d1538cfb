/*
 * Hosts one menu view and stretches it over the window on every resize.
 */
#include "zotestwindow.h"

#include "zomenuview.h"

ZoTestWindow::ZoTestWindow(QWidget *parent) : QMainWindow(parent) {
    setupUi();
}

void ZoTestWindow::setupUi() {
    delete _menuView;
    _menuView = new ZoMenuView(this);
    _menuView->setGeometry(0, 0, width(), height());
    // Needed when setupUi() runs on a visible window, where a new child stays hidden.
    _menuView->show();
    setMouseTracking(true);
}

void ZoTestWindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    _menuView->setGeometry(0, 0, width(), height());
}
