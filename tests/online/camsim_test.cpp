// The program's cameras against the simulated camera program, run as a
// child process on the in-process relay: connecting a fleet from device
// codes, a dropped session, clearing, and the camera's fault switches.
#include "camsim_lines.h"
#include "online_env.h"
#include "online_helpers.h"
#include "zodevicemanager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace online;

namespace {

// The message type that must open each session. The answer to it is 0x0681, which Listener below
// watches for.
constexpr int kDeviceTypeReq = 0x0680;

// What the camera program prints about one camera. The tests build their devices from the code
// alone and use the other two to check the decoded result.
struct SimCamera {
    QString uid, password, code;
};

// One simulated-camera process and its JSON-lines log.
class CamSim {
public:
    // A failed ASSERT leaves the test early, so the child process is ended here and not at the end
    // of the test body.
    ~CamSim() { stop(); }
    // Launches the program and collects one entry in cameras per camera line until the ready line
    // arrives. Returns false on a failed launch, after 30 seconds without a ready line, or when
    // the number of cameras differs from count.
    bool start(int count, const QStringList &extra = {}) {
        logPath = profileDir() + QStringLiteral("/camsim-%1.jsonl").arg(++runs);
        QStringList args = {QStringLiteral("--count"),      QString::number(count),
                            QStringLiteral("--uid-prefix"), QStringLiteral("QSIM"),
                            QStringLiteral("--size"),       QStringLiteral("64x64"),
                            QStringLiteral("--fps"),        QStringLiteral("5"),
                            QStringLiteral("--audio"),      QStringLiteral("none"),
                            QStringLiteral("--server"),     QString::fromStdString(relayAddress()),
                            QStringLiteral("--log"),        logPath};
        args += extra;
        // The child's error output goes straight to the test's own, so the pipe read below carries
        // its standard output alone.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setWorkingDirectory(profileDir()); // its library log lands there
        process.start(QString::fromStdString(camsimProgram()), args);
        if (!process.waitForStarted(5000))
            return false;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            // Lines already buffered are taken first, because waitForReadyRead waits for new data.
            // The short 200 ms wait lets the deadline be checked again when the child is silent.
            if (!process.canReadLine() && !process.waitForReadyRead(200))
                continue;
            while (process.canReadLine()) {
                const std::string line = process.readLine().trimmed().toStdString();
                // The ready line ends the list, and lines that are neither kind are skipped.
                // Reading stops here, so the next line is left for command().
                if (parseCamsimReadyLine(line) >= 0)
                    return int(cameras.size()) == count;
                CamsimCameraLine c;
                if (parseCamsimCameraLine(line, &c))
                    cameras.push_back({QString::fromStdString(c.uid),
                                       QString::fromStdString(c.password),
                                       QString::fromStdString(c.code)});
            }
        }
        return false;
    }
    // Sends a command and waits for the camera program's answer line, so
    // the command has taken effect when this returns.
    void command(const QString &line) {
        // Takes the next output line as the answer, so commands must go one at a time. An answer
        // other than "ok" fails the test without stopping it.
        send(line);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (!process.canReadLine() && !process.waitForReadyRead(200))
                continue;
            const QString answer = QString::fromUtf8(process.readLine()).trimmed();
            EXPECT_EQ(QStringLiteral("ok"), answer) << line.toStdString();
            return;
        }
        ADD_FAILURE() << "no answer to " << line.toStdString();
    }
    // Asks the program to quit and kills it if it is still running after 10 seconds. A process
    // that is not running is left alone, so calling this before the destructor does no harm.
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        send(QStringLiteral("quit"));
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    // Every log record of one camera.
    std::vector<QJsonObject> events(const QString &uid) {
        std::vector<QJsonObject> out;
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        while (!f.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
            if (o.value(QLatin1String("cam")).toString() == uid)
                out.push_back(o);
        }
        return out;
    }
    // Control-message types per session id, in arrival order.
    std::map<int, std::vector<int>> requestsBySession(const QString &uid) {
        std::map<int, std::vector<int>> out;
        for (const QJsonObject &o : events(uid))
            if (o.value(QLatin1String("event")).toString() == QLatin1String("ioctrl"))
                out[o.value(QLatin1String("sid")).toInt()].push_back(
                    o.value(QLatin1String("type")).toInt());
        return out;
    }
    // Counts since the log began, so a reconnect adds to the earlier number.
    int count(const QString &uid, const char *event) {
        int n = 0;
        for (const QJsonObject &o : events(uid))
            n += o.value(QLatin1String("event")).toString() == QLatin1String(event) ? 1 : 0;
        return n;
    }

    std::vector<SimCamera> cameras;

private:
    // The wait pushes the bytes out at once, as the tests do not rely on a running event loop to
    // do it.
    void send(const QString &line) {
        process.write((line + QLatin1Char('\n')).toUtf8());
        process.waitForBytesWritten(1000);
    }

    QProcess process;
    QString logPath;
    // Raised before use, so the first log of an object is camsim-1.jsonl.
    int runs = 0;
};

// True for an empty manager as well, so devices must be added before this is waited on.
bool allOnline(ZoDeviceManager &manager) {
    for (ZoDevice *d : manager.devices())
        if (!d->isOnline())
            return false;
    return true;
}

TEST(SimulatedCameras, SixteenFromDeviceCodesConnectReconnectAndClear) {
    CamSim sim;
    ASSERT_TRUE(sim.start(16));
    // Declared after sim so that it is destroyed first, while the cameras are still running.
    ZoDeviceManager manager;
    for (const SimCamera &c : sim.cameras) {
        auto *d = new ZoYELMDevice(c.code);
        ASSERT_EQ(c.uid, d->uid());
        ASSERT_EQ(c.password, d->password());
        ASSERT_TRUE(manager.addDevice(d));
    }
    ASSERT_EQ(0, manager.startInitThread());
    ASSERT_TRUE(TestCamera::waitUntil([&] { return allOnline(manager); }, 5500));
    for (int i = 0; i < manager.devices().size(); ++i) {
        auto *d = static_cast<ZoYELMDevice *>(manager.devices()[i]);
        // Waited for separately, since a device can be online before its mode is known.
        ASSERT_TRUE(TestCamera::waitUntil([&] { return d->mode() == 1; }, 3000)) << i;
        // Exactly one accepted session shows that the device got in at the first try and did not
        // connect twice.
        EXPECT_EQ(1, sim.count(d->uid(), "session-accepted")) << i;
        for (const auto &s : sim.requestsBySession(d->uid()))
            EXPECT_EQ(kDeviceTypeReq, s.second.front()) << i;
    }

    // Camera 3 drops its session: both loops end, the next pass reconnects.
    auto *third = static_cast<ZoYELMDevice *>(manager.devices()[2]);
    // The camera program counts from 1, so its camera 3 is index 2 here. The devices were added in
    // the order of sim.cameras.
    sim.command(QStringLiteral("drop 3"));
    // The offline state has to be seen first; otherwise the next wait could pass on the old
    // session.
    ASSERT_TRUE(TestCamera::waitUntil([&] { return !third->isOnline(); }, 2500));
    ASSERT_TRUE(TestCamera::waitUntil([&] { return third->isOnline(); }, 9000));
    // The second session shows up in the log with its first control message, which may come a
    // little after the device reports itself online.
    ASSERT_TRUE(TestCamera::waitUntil(
        [&] { return sim.requestsBySession(third->uid()).size() == 2; }, 3000));
    for (const auto &s : sim.requestsBySession(third->uid()))
        EXPECT_EQ(kDeviceTypeReq, s.second.front());

    // The thread is stopped before clearing so that it does not reconnect devices that are being
    // removed. The uids are copied out because the device pointers must not be used after
    // clearDevices().
    manager.stopInitThread();
    QStringList uids;
    for (ZoDevice *d : manager.devices())
        uids << d->deviceUid();
    const auto t0 = Clock::now();
    manager.clearDevices();
    // Sixteen devices closed one after another at 200 ms each would take 3200 ms and miss this
    // limit.
    EXPECT_LT(msSince(t0), limitMs(3000));
    for (const QString &uid : uids) {
        // The third camera has two closed sessions, the dropped one and the one that replaced it.
        const int expected = uid == uids[2] ? 2 : 1;
        EXPECT_TRUE(TestCamera::waitUntil(
            [&] { return sim.count(uid, "session-closed") == expected; }, 5000))
            << uid.toStdString();
    }
}

// Keeps the size of the last 0x0681 answer, with -1 for none yet. It is atomic because the
// callback may run on another thread while the test polls it.
struct Listener {
    std::atomic<int> deviceTypeSize{-1};
    static void call(void *context, ZoYELMResponse *r) {
        if (r->type() == 0x0681)
            static_cast<Listener *>(context)->deviceTypeSize = r->size();
    }
};

TEST(SimulatedCameras, FaultSwitches) {
    CamSim sim;
    ASSERT_TRUE(sim.start(3));
    // Each camera gets its own fault before any device connects. command() returns after the
    // answer, so the switches are in force by then.
    sim.command(QStringLiteral("fault 1 wrong-password on"));
    sim.command(QStringLiteral("fault 2 no-login-answer on"));
    sim.command(QStringLiteral("fault 3 short-device-type on"));

    ZoYELMDevice refused(sim.cameras[0].code);
    ConnectLog log;
    refused.setConnectCallback(&log, ConnectLog::callback);
    EXPECT_EQ(-1, refused.init());
    // Comparing the whole list also catches a repeated or an extra status, not just a missing -2.
    EXPECT_EQ(std::vector<int>{-2}, log.get());

    ZoYELMDevice shortType(sim.cameras[2].code);
    Listener listener;
    // Registered before init() so that an early answer cannot be missed.
    shortType.addResponseCallback(&listener, Listener::call);
    ASSERT_EQ(0, shortType.init());
    ASSERT_TRUE(TestCamera::waitUntil([&] { return listener.deviceTypeSize.load() == 3; }, 5000));
    // An answer of 3 bytes reaches the listener but leaves the mode unset, and the connection
    // itself still succeeds.
    EXPECT_EQ(-1, shortType.mode());
    // listener is destroyed before shortType, so without this the device would keep a pointer to a
    // dead object.
    shortType.removeResponseCallback(&listener);

    ZoDeviceManager manager;
    ASSERT_TRUE(manager.addDevice(new ZoYELMDevice(sim.cameras[1].code)));
    ASSERT_EQ(0, manager.startInitThread());
    // The log record proves that a login is in progress. The pause after it puts the stop in the
    // middle of the wait for an answer that does not come, and the stop must cut that wait short.
    ASSERT_TRUE(TestCamera::waitUntil(
        [&] { return sim.count(sim.cameras[1].uid, "login-ignored") == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    manager.stopInitThread();
    EXPECT_LT(msSince(t0), limitMs(300));
    EXPECT_FALSE(manager.devices()[0]->isConnected());
}

} // namespace
