/*
 * Deals with the system through a lock file, two message buses and a signal pipe. Inhibit requests
 * go out asynchronously; their replies fill idleFd and screenSaverCookie, and awakeWanted decides
 * whether a late reply is kept. Signals travel from the handler through the pipe to a notifier on
 * the event loop and leave as quitRequested, as does a shutdown notice, while a sleep notice
 * leaves as restartRequested. The pipe and its owner are shared by the whole process; the other
 * state belongs to each object.
 */
#include "zoplatform.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char *const kLogindService = "org.freedesktop.login1";
const char *const kLogindPath = "/org/freedesktop/login1";
const char *const kLogindManager = "org.freedesktop.login1.Manager";
const char *const kScreenSaverService = "org.freedesktop.ScreenSaver";
const char *const kScreenSaverPath = "/org/freedesktop/ScreenSaver";
const char *const kScreenSaverInterface = "org.freedesktop.ScreenSaver";

// The write end is used from the signal handler, so it is a plain int.
int signalPipe[2] = {-1, -1};
ZoPlatform *signalOwner = nullptr;

// Runs in signal context, where few calls besides write() are permitted, so it only passes the
// number on as a byte. errno is restored because the interrupted code may be about to read it.
void onSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (signalPipe[1] >= 0) {
        ssize_t ignored = ::write(signalPipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

} // namespace

ZoPlatform::ZoPlatform(QObject *parent)
    : ZoPlatform(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent) {}

ZoPlatform::ZoPlatform(const QDBusConnection &system, const QDBusConnection &session,
                       QObject *parent)
    : QObject(parent), systemBus(system), sessionBus(session) {}

ZoPlatform::~ZoPlatform() {
    allowSystemSleep();
    releaseSingleInstance();
    if (signalOwner == this) {
        // Default handling returns before the pipe closes, or the handler could write to a closed
        // or reused descriptor. The notifier goes before the descriptor it watches.
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            ::signal(sig, SIG_DFL);
        delete signalNotifier;
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
        signalOwner = nullptr;
    }
}

QString ZoPlatform::lockPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + "/Quorral.lock";
    // The temporary folder can be shared between users, so the name carries the user id: 1000
    // gives a name ending in -1000.lock.
    return QDir::tempPath() + QString("/Quorral-%1.lock").arg(::getuid());
}

// False means either that the file couldn't be opened or that the lock couldn't be taken, as when
// another copy holds it. The file is never deleted: only the lock counts, and the kernel drops it
// when the process ends, so a leftover file blocks nobody.
bool ZoPlatform::acquireSingleInstance() {
    if (lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd = fd;
    return true;
}

void ZoPlatform::releaseSingleInstance() {
    if (lockFd < 0)
        return;
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    lockFd = -1;
}

// Repeated calls do nothing until allowSystemSleep(), since awakeWanted is set before any reply
// comes. Each bus is asked on its own, so one may be absent.
void ZoPlatform::keepSystemAwake() {
    if (awakeWanted)
        return;
    awakeWanted = true;
    if (systemBus.isConnected() && idleFd < 0) {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
        msg << QString("idle") << QString("Quorral") << QString("Watching cameras")
            << QString("block");
        auto *watcher = new QDBusPendingCallWatcher(systemBus.asyncCall(msg), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                &ZoPlatform::_doIdleInhibitReply);
    }
    if (sessionBus.isConnected() && screenSaverCookie == 0) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                          kScreenSaverInterface, "Inhibit");
        msg << QString("Quorral") << QString("Watching cameras");
        auto *watcher = new QDBusPendingCallWatcher(sessionBus.asyncCall(msg), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                &ZoPlatform::_doScreenSaverReply);
    }
}

// Closing the descriptor ends the idle inhibitor; the screen saver needs its cookie back. Requests
// still unanswered are settled in the reply slots, which then find awakeWanted false.
void ZoPlatform::allowSystemSleep() {
    awakeWanted = false;
    if (idleFd >= 0) {
        ::close(idleFd);
        idleFd = -1;
    }
    if (screenSaverCookie != 0) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                          kScreenSaverInterface, "UnInhibit");
        msg << screenSaverCookie;
        sessionBus.send(msg);
        screenSaverCookie = 0;
    }
}

void ZoPlatform::_doIdleInhibitReply(QDBusPendingCallWatcher *watcher) {
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    watcher->deleteLater();
    if (reply.isError() || !reply.value().isValid())
        return;
    // The inhibitor lasts as long as our copy of the descriptor.
    const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    // After keep, allow and keep again before any reply, two requests are open and both replies
    // find awakeWanted true: the first is stored, the second is closed here.
    if (!awakeWanted || idleFd >= 0) {
        ::close(fd);
        return;
    }
    idleFd = fd;
}

void ZoPlatform::_doScreenSaverReply(QDBusPendingCallWatcher *watcher) {
    QDBusPendingReply<uint> reply = *watcher;
    watcher->deleteLater();
    if (reply.isError() || reply.value() == 0)
        return;
    if (!awakeWanted || screenSaverCookie != 0) {
        QDBusMessage msg = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                          kScreenSaverInterface, "UnInhibit");
        msg << reply.value();
        sessionBus.send(msg);
        return;
    }
    screenSaverCookie = reply.value();
}

// The pipe and notifier are ready before the handlers are installed, so an early signal isn't
// lost. O_NONBLOCK lets the handler give up on a full pipe and ends the read loop in
// _doReadSignal() once the pipe is empty.
bool ZoPlatform::watchSignals() {
    if (signalOwner == this)
        return true;
    if (signalOwner || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    signalOwner = this;
    signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier, &QSocketNotifier::activated, this, &ZoPlatform::_doReadSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &action, nullptr);
    return true;
}

void ZoPlatform::_doReadSignal() {
    unsigned char bytes[16];
    bool any = false;
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit quitRequested();
}

void ZoPlatform::watchSessionManager() {
    if (watchingSessionManager || !systemBus.isConnected())
        return;
    watchingSessionManager = true;
    // SLOT() is matched by text at run time, so the slots' names and bool argument must agree with
    // these strings.
    systemBus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForShutdown", this,
                      SLOT(_onPrepareForShutdown(bool)));
    systemBus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                      SLOT(_onPrepareForSleep(bool)));
}

void ZoPlatform::_onPrepareForShutdown(bool start) {
    if (start)
        endSession();
}

void ZoPlatform::_onPrepareForSleep(bool start) {
    // Waking up (false) changes nothing.
    if (start)
        suspend();
}

void ZoPlatform::endSession() {
    emit quitRequested();
}

void ZoPlatform::suspend() {
    emit restartRequested();
}
