#pragma once

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>

class QMainWindow;

// The program's application object: reachable from anywhere through
// instance(), it hands out the main window of the current pass (which is
// replaced at every restart) as its QMainWindow base, so layers below the
// main window can ask it about full screen without knowing its class.
// Its native event filter stays installed; on X11 it has nothing to act on:
// the session's end and the system's sleep come from the platform object.
class ZoApplication : public QApplication, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    ZoApplication(int &argc, char **argv);
    ~ZoApplication() override;

    // The live application object, or null when none exists.
    static ZoApplication *instance();

    // Not owned; set once per pass by the program entry, null between passes.
    void setMainWindow(QMainWindow *window);
    QMainWindow *mainWindow() const;

    // Ends the event loop with -1 so the program entry builds a new window.
    static void restart();

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

private:
    static ZoApplication *self;
    // Guarded: a window deleted at the end of a pass reads as null.
    QPointer<QMainWindow> window;
};
