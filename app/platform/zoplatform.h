#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;
class QSocketNotifier;

// What the program asks of the desktop session: one running copy per user,
// the screen and system kept awake, and the notices that end or suspend the
// session. Without a message bus the bus parts silently do nothing.
class ZoPlatform : public QObject {
    Q_OBJECT
public:
    explicit ZoPlatform(QObject *parent = nullptr);
    // Tests hand in private buses; a disconnected one means "no bus".
    ZoPlatform(const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
               QObject *parent = nullptr);
    ~ZoPlatform() override;

    // "Quorral.lock" in the runtime folder, else a per-user file in the
    // temporary folder.
    static QString lockPath();
    // flock on the lock file, held until released or the process ends.
    bool acquireSingleInstance();
    void releaseSingleInstance();
    bool holdsSingleInstance() const { return lockFd >= 0; }

    // An "idle" inhibitor of the session manager and a screen-saver
    // inhibit; both are asked for without waiting for the answers.
    void keepSystemAwake();
    void allowSystemSleep();
    bool holdsIdleInhibitor() const { return idleFd >= 0; }
    bool holdsScreenSaverInhibit() const { return screenSaverCookie != 0; }

    // SIGTERM, SIGHUP and SIGINT become quitRequested on the event loop.
    // One object per process takes them.
    bool watchSignals();
    // The session manager's PrepareForShutdown and PrepareForSleep.
    void watchSessionManager();

    // The notices as the session manager gives them, also for tests.
    void endSession();
    void suspend();

signals:
    // Leave the program in order (exit code 0).
    void quitRequested();
    // Build a new window, keeping the cameras (exit code -1).
    void restartRequested();

private slots:
    void _onPrepareForShutdown(bool start);
    void _onPrepareForSleep(bool start);
    void _doReadSignal();
    void _doIdleInhibitReply(QDBusPendingCallWatcher *watcher);
    void _doScreenSaverReply(QDBusPendingCallWatcher *watcher);

private:
    QDBusConnection systemBus;
    QDBusConnection sessionBus;
    int lockFd = -1;
    int idleFd = -1;
    unsigned screenSaverCookie = 0;
    // An answer that arrives after allowSystemSleep is given back at once.
    bool awakeWanted = false;
    bool watchingSessionManager = false;
    QSocketNotifier *signalNotifier = nullptr;
};
