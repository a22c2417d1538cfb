#include "pcmtestsupport.h"
#include "zopcmplayer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

// A sound server of the test's own, so that losing it touches nobody else.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        const QString program = QStandardPaths::findExecutable("pulseaudio");
        if (program.isEmpty() || !dir.isValid())
            return;
        QDir(dir.path()).mkdir("rt");
        QFile::setPermissions(dir.filePath("rt"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socket = dir.filePath("native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_RUNTIME_DIR", dir.filePath("rt"));
        env.remove("PULSE_SERVER");
        server.setProcessEnvironment(env);
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(program,
                     {"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                      "--use-pid-file=no",
                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                      "--load=module-null-sink sink_name=lost"});
        if (!server.waitForStarted(3000))
            return;
        for (int i = 0; i < 300 && !QFile::exists(socket); ++i)
            QThread::msleep(10);
        ready = QFile::exists(socket);
    }
    ~PrivateSoundServer() { kill(); }
    void kill() {
        if (server.state() == QProcess::NotRunning)
            return;
        server.kill();
        server.waitForFinished(3000);
    }
    QString socket;
    bool ready = false;

private:
    QTemporaryDir dir;
    QProcess server;
};

// The sound system connects once a process; each case runs in a process
// of its own under ctest, and a second case in one run is skipped.
std::atomic<bool> serverUsed{false};

// Writes a tone, then takes the server away, then writes on: while playing
// or after the device was paused for silence. Nothing may wait for the lost
// device, nor abort the process.
void loseServerAndWriteOn(bool silentFirst) {
    if (serverUsed.exchange(true))
        GTEST_SKIP() << "the sound system is already bound to a server";
    // Started here, not in main, so listing the tests starts nothing; the
    // sound system is first used below and takes the server named here.
    PrivateSoundServer server;
    if (!server.ready)
        GTEST_SKIP() << "no sound server program";
    qputenv("PULSE_SERVER", ("unix:" + server.socket).toUtf8());
    ZoPcmPlayer player;
    ASSERT_EQ(player.start(), 0);
    AVFrame *tone = makeToneFrame(8000, 800, 1000, 0);
    EXPECT_EQ(player.writeFrame(tone), 0);
    QThread::msleep(300); // playing
    EXPECT_TRUE(player.isDeviceActive());
    if (silentFirst) {
        QElapsedTimer quiet;
        quiet.start();
        while (player.isDeviceActive() && quiet.elapsed() < 5000)
            QThread::msleep(10);
        ASSERT_FALSE(player.isDeviceActive());
    }
    server.kill();
    QThread::msleep(200);
    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread writer([&] {
        for (int i = 0; i < 30; ++i) // three seconds of sound
            player.writeFrame(tone);
        done = true;
    });
    while (!done.load() && clock.elapsed() < 4500)
        QThread::msleep(10);
    EXPECT_TRUE(done.load()) << "writes still waiting for a lost device";
    const char bytes[16] = {};
    EXPECT_EQ(player.write(bytes, 16), -1); // still gone: dropped at once
    player.interrupt();
    writer.join();
    av_frame_free(&tone);
    player.stop();
}

TEST(MediaPcmDeviceLossTest, WhilePlaying) {
    loseServerAndWriteOn(false);
}

TEST(MediaPcmDeviceLossTest, WhilePausedForSilence) {
    loseServerAndWriteOn(true);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    exitAfterSoundTests(RUN_ALL_TESTS());
}
