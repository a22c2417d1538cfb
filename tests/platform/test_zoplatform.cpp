// The platform object against private buses: a fake session manager on a
// "system" bus and a fake screen saver on a "session" bus, both served by
// dbus-daemon processes of the test.
#include "zoplatform.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace {

// Runs the event loop until done() holds or 5 s passed; returns done().
bool waitFor(const std::function<bool()> &done, int msec = 5000) {
    // The fakes and the platform object live on this one thread, so the loop has to run for calls
    // to be served and replies to come in; a plain sleep would hold up both sides.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < msec)
        QTest::qWait(5);
    // Asked once more, so a condition that came true during the last wait still counts.
    return done();
}

// One dbus-daemon of the test; its address is read from its first line.
class PrivateBus {
public:
    // If the daemon does not start or print within 5 s each, address stays empty, which the
    // fixture's SetUp turns into a failure. With --nofork the daemon stays the direct child, so
    // terminate() reaches it.
    PrivateBus() {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                     "--address=unix:tmpdir=" + QDir::tempPath()});
        if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000))
            address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    // The name is the key in Qt's process-wide table of connections; disconnectFromBus needs the
    // same one.
    QDBusConnection connect(const QString &name) {
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QProcess daemon;
};

// The part of logind the program uses.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override {
        if (readEnd >= 0)
            ::close(readEnd);
    }
    // True while some copy of the handed-out descriptor is open.
    bool inhibitorHeld() {
        if (readEnd < 0)
            return false;
        // Nothing is ever written to the pipe, so poll with no waiting time returns 0 while a
        // write end is open. When the last copy is closed the read end reports a hang-up and poll
        // returns 1.
        pollfd p = {readEnd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    QStringList whats;

public slots:
    // Hands out the write end of a new pipe and keeps the read end to see when it is closed. A
    // further call replaces the read end, so inhibitorHeld() speaks of the latest inhibitor only.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &, const QString &,
                                    const QString &) {
        whats << what;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return QDBusUnixFileDescriptor();
        if (readEnd >= 0)
            ::close(readEnd);
        readEnd = fds[0];
        // QDBusUnixFileDescriptor makes its own duplicate, so the original is closed here; left
        // open, it would make the inhibitor look held for good.
        QDBusUnixFileDescriptor out(fds[1]);
        ::close(fds[1]);
        return out;
    }

signals:
    void PrepareForSleep(bool start);
    void PrepareForShutdown(bool start);

private:
    int readEnd = -1;
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QSet<uint> active;
    // Raised before use: the first cookie is 42, and next == 42 tells a test that exactly one
    // request has come in.
    uint next = 41;

public slots:
    uint Inhibit(const QString &, const QString &) {
        active.insert(++next);
        return next;
    }
    void UnInhibit(uint cookie) { active.remove(cookie); }
};

// Sends the signal as a bare message with the path and interface of the real manager. The bus
// passed in should be the one that registered the service name, since a receiver may match on the
// sender.
void emitLogind(QDBusConnection &bus, const char *name, bool start) {
    QDBusMessage msg = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", name);
    msg << start;
    bus.send(msg);
}

// Gives each test two new daemons, with the fakes and the platform object on separate connections,
// so that calls really travel over a bus as between two programs.
class PlatformBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a daemon nothing below can work, so these stop the test before it waits in vain.
        ASSERT_FALSE(system.address.isEmpty());
        ASSERT_FALSE(session.address.isEmpty());
        ASSERT_TRUE(logindBus.registerService("org.freedesktop.login1"));
        ASSERT_TRUE(logindBus.registerObject("/org/freedesktop/login1", &logind,
                                             QDBusConnection::ExportAllSlots |
                                                 QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(saverBus.registerService("org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(saverBus.registerObject("/org/freedesktop/ScreenSaver", &saver,
                                            QDBusConnection::ExportAllSlots));
    }
    void TearDown() override {
        // connectToBus returns an existing connection for a name already in the table, so without
        // this the next test would get one to a daemon that has ended.
        for (const char *name : {"logind", "client-system", "saver", "client-session"})
            QDBusConnection::disconnectFromBus(name);
    }

    PrivateBus system;
    PrivateBus session;
    // Members are initialised in the order they are declared: the two buses must stay above the
    // connections made from them.
    QDBusConnection logindBus = system.connect("logind");
    QDBusConnection clientSystem = system.connect("client-system");
    QDBusConnection saverBus = session.connect("saver");
    QDBusConnection clientSession = session.connect("client-session");
    FakeLogind logind;
    FakeScreenSaver saver;
};

TEST_F(PlatformBusTest, InhibitorsAreTakenAndGivenBack) {
    ZoPlatform platform(clientSystem, clientSession);
    platform.keepSystemAwake();
    EXPECT_TRUE(waitFor(
        [&] { return platform.holdsIdleInhibitor() && platform.holdsScreenSaverInhibit(); }));
    // One request, for idle only.
    EXPECT_EQ(logind.whats, QStringList{"idle"});
    EXPECT_TRUE(logind.inhibitorHeld());
    EXPECT_EQ(saver.active.size(), 1);

    // A second request while held asks for nothing more.
    platform.keepSystemAwake();
    // Releasing once is enough after two requests: they are not counted.
    platform.allowSystemSleep();
    // The flag drops at once, while the fakes learn of the release only as the loop runs; hence
    // the waits below.
    EXPECT_FALSE(platform.holdsIdleInhibitor());
    EXPECT_TRUE(waitFor([&] { return saver.active.isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return !logind.inhibitorHeld(); }));
    EXPECT_EQ(logind.whats.size(), 1);
}

TEST_F(PlatformBusTest, AnswerAfterReleaseIsGivenBackAtOnce) {
    ZoPlatform platform(clientSystem, clientSession);
    platform.keepSystemAwake();
    // The event loop does not run between the two calls, so the fakes' answers can arrive only
    // after the release.
    platform.allowSystemSleep();
    ASSERT_TRUE(waitFor([&] { return logind.whats.size() == 1; })) << logind.whats.size();
    // Waits until the cookie has been given out; before that, active is empty anyway and the next
    // check would prove nothing.
    ASSERT_TRUE(waitFor([&] { return saver.next == 42u; })) << saver.next;
    EXPECT_TRUE(waitFor([&] { return saver.active.isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return !logind.inhibitorHeld(); }));
    EXPECT_FALSE(platform.holdsIdleInhibitor());
    EXPECT_FALSE(platform.holdsScreenSaverInhibit());
}

TEST_F(PlatformBusTest, SessionManagerNotices) {
    ZoPlatform platform(clientSystem, clientSession);
    platform.watchSessionManager();
    QSignalSpy quit(&platform, &ZoPlatform::quitRequested);
    QSignalSpy restart(&platform, &ZoPlatform::restartRequested);
    // Match rules reach the bus after the call returns: repeat a notice
    // until one arrives, then flush with a second kind (one sender's
    // messages arrive in order) and start counting afresh.
    ASSERT_TRUE(waitFor([&] {
        // Several repeats may be under way when the first one arrives, so the count is tested for
        // more than 0, not for 1.
        emitLogind(logindBus, "PrepareForSleep", true);
        return restart.count() > 0;
    }));
    emitLogind(logindBus, "PrepareForShutdown", true);
    ASSERT_TRUE(waitFor([&] { return quit.count() == 1; }));
    restart.clear();
    quit.clear();

    // Waking up and a cancelled shutdown change nothing.
    emitLogind(logindBus, "PrepareForSleep", false);
    emitLogind(logindBus, "PrepareForShutdown", false);
    // Sent after the two notices that must be ignored: when this one arrives they have been
    // handled, so a restart count of 1 and a quit count of 0 show they had no effect.
    emitLogind(logindBus, "PrepareForSleep", true);
    ASSERT_TRUE(waitFor([&] { return restart.count() == 1; }));
    EXPECT_EQ(quit.count(), 0);
    emitLogind(logindBus, "PrepareForShutdown", true);
    ASSERT_TRUE(waitFor([&] { return quit.count() == 1; }));
    // Still 1: the shutdown notice asks to quit and not to restart as well.
    EXPECT_EQ(restart.count(), 1);
}

TEST(PlatformNoBus, EverythingIsSilentlyNothing) {
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none");
    ASSERT_FALSE(none.isConnected());
    ZoPlatform platform(none, none);
    platform.keepSystemAwake();
    platform.watchSessionManager();
    // Lets queued replies or errors be delivered before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(platform.holdsIdleInhibitor());
    EXPECT_FALSE(platform.holdsScreenSaverInhibit());
    platform.allowSystemSleep();
    QDBusConnection::disconnectFromBus("none");
}

// Two objects in one process stand in for two running programs. The runtime folder is a temporary
// one, so the test does not meet the lock of a program really running.
TEST(PlatformGuard, OneHolderAtATime) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    EXPECT_EQ(ZoPlatform::lockPath(), runtime.path() + "/Quorral.lock");
    {
        QDBusConnection none("none");
        ZoPlatform first(none, none), second(none, none);
        ASSERT_TRUE(first.acquireSingleInstance());
        // Asking again while holding the guard succeeds and changes nothing.
        EXPECT_TRUE(first.acquireSingleInstance());
        EXPECT_FALSE(second.acquireSingleInstance());
        EXPECT_FALSE(second.holdsSingleInstance());
        first.releaseSingleInstance();
        EXPECT_TRUE(second.acquireSingleInstance());
        // The roles are now swapped: the former holder is refused like any other.
        EXPECT_FALSE(first.acquireSingleInstance());
        QFile lock(ZoPlatform::lockPath());
        // Group and others may neither read nor write the lock file.
        EXPECT_EQ(lock.permissions() &
                      (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                  0);
    }
    // Ending the holder frees the guard.
    QDBusConnection none("none");
    // second still held the guard when the block above ended, so success here shows that
    // destroying the holder releases it.
    ZoPlatform third(none, none);
    EXPECT_TRUE(third.acquireSingleInstance());
    third.releaseSingleInstance();

    qunsetenv("XDG_RUNTIME_DIR");
    // Without a runtime folder the name carries the user id, so users sharing the temporary folder
    // get separate locks: user 1000 gets Quorral-1000.lock.
    EXPECT_EQ(ZoPlatform::lockPath(), QDir::tempPath() + QString("/Quorral-%1.lock").arg(getuid()));
}

TEST(PlatformSignals, TerminationSignalsAskToQuit) {
    QDBusConnection none("none");
    ZoPlatform platform(none, none);
    ASSERT_TRUE(platform.watchSignals());
    ZoPlatform other(none, none);
    // One object at a time can watch the signals; the second is refused and the first goes on
    // working.
    EXPECT_FALSE(other.watchSignals());
    QSignalSpy quit(&platform, &ZoPlatform::quitRequested);
    int expected = 0;
    // Each signal is waited for before the next is raised, so each must bring its own request. An
    // uncaught one would end the test process by its default action.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        ::raise(sig);
        ++expected;
        ASSERT_TRUE(waitFor([&] { return quit.count() == expected; })) << sig;
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests runs none of them, so it needs no application object.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // The event loop and the bus connections need the application object, so it is made before the
    // tests run and outlives them.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "test_zoplatform.moc"
