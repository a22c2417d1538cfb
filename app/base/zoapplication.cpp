/*
 * Holds the process-wide pointer to the application object and lends out the main window.
 */
#include "zoapplication.h"

#include <QMainWindow>

ZoApplication *ZoApplication::self = nullptr;

ZoApplication::ZoApplication(int &argc, char **argv) : QApplication(argc, argv) {
    self = this;
}

ZoApplication::~ZoApplication() {
    // An object that is no longer the registered one must leave the pointer alone.
    if (self == this)
        self = nullptr;
}

ZoApplication *ZoApplication::instance() {
    return self;
}

void ZoApplication::setMainWindow(QMainWindow *mainWindow) {
    window = mainWindow;
}

QMainWindow *ZoApplication::mainWindow() const {
    return window;
}

void ZoApplication::restart() {
    QCoreApplication::exit(-1);
}

bool ZoApplication::nativeEventFilter(const QByteArray &, void *, long *) {
    return false;
}
