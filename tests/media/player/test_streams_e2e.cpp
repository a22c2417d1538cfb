// The players against simulated cameras over a relay on loopback: a live
// tile's player, the SD-card player to the end of a recording, and the MP4
// recorder fed by a live player.
#include "fleet_fixture.h"
#include "morvik.h"
#include "zodeviceplayer.h"
#include "zoplayerrecorder.h"
#include "zovideoview.h"
#include "zoyelmdevice.h"
#include "zoyelminput.h"
#include "zoyelmplayer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <mutex>
#include <thread>

using namespace std::chrono;

namespace {

// The program's one QApplication. gtest runs SetUp() before the first test and TearDown() after
// the last, so widgets and the event loop work in each test.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // With neither a display nor a platform chosen, QApplication would abort the program while
        // starting. Offscreen lets the tests run headless, and a choice already made in the
        // environment stays in force.
        if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv as long as it lives, so they are static
        // rather than locals of SetUp().
        static int argc = 1;
        static char name[] = "streams_e2e_test";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    void TearDown() override { delete app; }
    QApplication *app = nullptr;
};
// Registered during static initialization, before the tests run. gtest owns and deletes the
// environment, so nothing here may delete it.
const ::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Counts the threads of this process from /proc/self/task, which has one directory per thread. The
// "." and ".." entries are left out; 0 means that the directory could not be opened.
int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// Runs the event loop until pred holds or msec pass.
template <typename Pred> bool pump(Pred pred, int msec) {
    const auto end = steady_clock::now() + milliseconds(msec);
    // The predicate is tested before the clock, so a condition that already holds succeeds even
    // with msec 0. A predicate that stays false turns pump() into a fixed wait that still serves
    // events.
    while (!pred()) {
        if (steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Keeps the wait from spinning on a full core, which would slow the worker threads it is
        // waiting for.
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// One callback as it arrived. What a and b mean depends on the code: for a live time event, a is
// the camera's time in seconds and b is -1.
struct Event {
    int code;
    double a, b;
};

// Collects callbacks in order of arrival. The mutex allows them to come from another thread while
// the test reads. An Events object must outlive the callbacks of the player it is given to.
class Events {
public:
    // Static, because the players take a plain function pointer; the object travels in the user
    // argument.
    static void onEvent(void *user, int code, double a, double b) {
        Events *self = static_cast<Events *>(user);
        std::lock_guard<std::mutex> l(self->mu);
        self->list.push_back({code, a, b});
    }
    // Returns a copy, so the caller can walk it without the lock while further events come in.
    std::vector<Event> all() {
        std::lock_guard<std::mutex> l(mu);
        return list;
    }
    // Takes no lock of its own: all() locks the same non-recursive mutex, and holding it here too
    // would deadlock.
    int count(int code) {
        int n = 0;
        for (const Event &e : all())
            n += e.code == code;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> l(mu);
        list.clear();
    }

private:
    std::mutex mu;
    std::vector<Event> list;
};

// Steady clock in seconds, cut to whole milliseconds: 12345678 ms gives 12345.678.
double monotonicSeconds() {
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 1000.0;
}

// A device connected to a simulated camera, and the list of player events. Tests call start()
// themselves instead of relying on SetUp(), so they can change the camera options first. The
// players are locals of the tests and are destroyed before device and events, which they point to.
class StreamsE2E : public CamsimFleetTest {
protected:
    // Returns void because the ASSERT macros leave by a plain return. That ends start() only, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void start() {
        ASSERT_NO_FATAL_FAILURE(startFleet());
        device.setUid(QString::fromStdString(cam().uid));
        device.setPassword(QString::fromStdString(cam().password));
        ASSERT_EQ(device.init(), 0);
        ASSERT_TRUE(device.isConnected());
    }
    // The AV library of this build may not hand out frames yet.
    bool framesSupported() {
        ZoYELMChannelUse use(&device);
        // Without a channel the answer is also no, and the test is skipped rather than failed.
        if (!use)
            return false;
        std::vector<char> buf(1024);
        char info[16];
        int actual = 0, expected = 0, infoSize = 0;
        uint32_t n = 0;
        // Only the not-supported code counts as a no. Another error, such as no frame being ready,
        // still shows that the call is implemented; the small buffer does not matter because the
        // data is not looked at.
        return avRecvFrameData2(use.avIndex(), buf.data(), int(buf.size()), &actual, &expected,
                                info, 16, &infoSize, &n) != AV_ER_NOT_SUPPORTED;
    }
    void TearDown() override {
        // The device lets go before the base class tears down what it started.
        device.uninit();
        CamsimFleetTest::TearDown();
    }
    // A live player on the camera, muted, its record events to `record`.
    void playLive(ZoDevicePlayer &player, ZoVideoView &view, Events *record = nullptr) {
        player.setDevice(&device);
        player.setVideoView(&view);
        // Set before play(), so the sound is muted from the first packet; the mute test relies on
        // its sound decoder not having been opened.
        player.setVolume(0.0);
        player.setCallback(&events, &Events::onEvent);
        if (record)
            player.setRecordCallback(record, &Events::onEvent);
        ASSERT_EQ(player.play(), 0);
    }
    QString probe(const QStringList &args) {
        QProcess p;
        p.start("ffprobe", QStringList{"-v", "error"} + args);
        // Waits at most 30 seconds. If ffprobe cannot start, the result is an empty string: no
        // packets, or a duration of 0, which the callers' checks reject.
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    ZoYELMDevice device;
    Events events;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define SKIP_WITHOUT_FRAMES()                                                                      \
    if (!framesSupported())                                                                        \
    GTEST_SKIP() << "the AV library does not receive frames yet"

TEST_F(StreamsE2E, ALivePlayerShowsTheCameraAndSurvivesADrop) {
    ASSERT_NO_FATAL_FAILURE(start());
    SKIP_WITHOUT_FRAMES();
    ZoVideoView view;
    view.resize(320, 180);
    view.show();
    ZoDevicePlayer player;
    ASSERT_NO_FATAL_FAILURE(playLive(player, view));
    ASSERT_TRUE(pump([&] { return events.count(ZoBasePlayerTimeUpdated) >= 10; }, 10000));
    const std::vector<Event> e = events.all();
    EXPECT_EQ(e[0].code, ZoBasePlayerPlayStarted);
    for (const Event &x : e) {
        if (x.code != ZoBasePlayerTimeUpdated)
            continue;
        // The camera stamps its monotonic clock (in milliseconds, modulo 2^32).
        const double now = std::fmod(monotonicSeconds(), 4294967.296);
        // 2^32 ms are 4294967.296 s, so the local clock wraps like the camera's: 4294970 s becomes
        // 2.704 s. The clock is read after the events were collected, and the 5 s margin has to
        // cover their age.
        EXPECT_NEAR(x.a, now, 5.0);
        // A live stream has no length to report.
        EXPECT_EQ(x.b, -1.0);
    }
    QTemporaryDir dir;
    EXPECT_TRUE(view.saveSnapshot(dir.filePath("shot.jpg")));
    EXPECT_TRUE(pump([&] { return player.speed() > 0; }, 3000)); // after a 1 s window

    // The camera drops the session: the player reports it, the camera
    // reconnects and a new play shows pictures again.
    std::ostringstream out;
    fleet->command("drop all", out);
    // A session lost in the middle of play is reported with the same code as a failed open.
    ASSERT_TRUE(pump([&] { return events.count(ZoBasePlayerOpenFailed) >= 1; }, 10000));
    // stopPlay() must drop all three stages, so pointers taken from the player before it are no
    // longer valid. The next play() builds new ones.
    player.stopPlay();
    EXPECT_EQ(player.input(), nullptr);
    EXPECT_EQ(player.decoder(), nullptr);
    EXPECT_EQ(player.output(), nullptr);
    // The connection is checked right after this call with no waiting, so checkInit() has to
    // finish reconnecting before it returns.
    device.checkInit();
    ASSERT_TRUE(device.isConnected());
    // Counted with the camera connected again; the sound system may keep a
    // thread of its own after the first play.
    std::this_thread::sleep_for(milliseconds(200));
    const int threadsBefore = threadCount();
    // Makes the first event in the list the first one of the second play, and starts the count of
    // time events from zero.
    events.clear();
    ASSERT_EQ(player.play(), 0);
    ASSERT_TRUE(pump([&] { return events.count(ZoBasePlayerTimeUpdated) >= 5; }, 10000));
    EXPECT_EQ(events.all()[0].code, ZoBasePlayerPlayStarted);
    player.stopPlay();
    // Threads may take a moment to vanish from /proc after stopPlay(), hence the wait. Fewer than
    // before is fine too, as an unrelated thread may have ended.
    EXPECT_TRUE(pump([&] { return threadCount() <= threadsBefore; }, 3000))
        << threadCount() << " threads, " << threadsBefore << " before";
}

// A muted tile reads the camera's sound but decodes none of it; unmuted,
// its sound is decoded again.
TEST_F(StreamsE2E, AMutedTileDecodesNoSoundUntilUnmuted) {
    ASSERT_NO_FATAL_FAILURE(start());
    SKIP_WITHOUT_FRAMES();
    ZoVideoView view;
    view.resize(320, 180);
    ZoDevicePlayer player;
    ASSERT_NO_FATAL_FAILURE(playLive(player, view));
    // The cast gives null for any other kind of input. The pointer is good only until stopPlay().
    auto *live = qobject_cast<ZoYELMInput *>(player.input());
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->isAudioMuted());
    // Ten discarded packets prove that sound does arrive, so the missing codec context below comes
    // from the mute and not from a silent camera.
    ASSERT_TRUE(pump([&] { return live->stats().audioDiscarded.load() >= 10; }, 10000));
    EXPECT_EQ(player.decoder()->audioCodecContext(), nullptr); // never opened
    player.setVolume(1.0);
    EXPECT_FALSE(live->isAudioMuted());
    ASSERT_TRUE(pump([&] { return player.decoder()->audioCodecContext() != nullptr; }, 5000));
    // Both baselines are taken once the sound decoder is open, so packets discarded while muted do
    // not count against the check below.
    const long long discarded = live->stats().audioDiscarded.load();
    const long long read = live->stats().audioFrames.load();
    ASSERT_TRUE(pump([&] { return live->stats().audioFrames.load() >= read + 10; }, 10000));
    EXPECT_LE(live->stats().audioDiscarded.load(), discarded + 1); // one in flight at most
    player.setVolume(0.0);
    EXPECT_TRUE(live->isAudioMuted());
    player.stopPlay();
}

TEST_F(StreamsE2E, TheSdCardPlayerPlaysToTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    SKIP_WITHOUT_FRAMES();
    ZoVideoView view;
    view.show();
    ZoYELMPlayer player;
    player.setDevice(&device);
    player.setVideoView(&view);
    player.setVolume(0.0);
    player.setCallback(&events, &Events::onEvent);
    // Yesterday 10:04:56, four seconds before the end of the 10:00 recording.
    const QDateTime at(QDate::currentDate().addDays(-1), QTime(10, 4, 56));
    player.setStartTime(at);
    ASSERT_EQ(player.play(), 0);
    // The end event must come by itself; stopPlay() is called only after the checks.
    ASSERT_TRUE(pump([&] { return events.count(ZoBasePlayerStreamEnded) == 1; }, 20000));
    const std::vector<Event> e = events.all();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].code, ZoBasePlayerPlayStarted);
    EXPECT_EQ(events.count(ZoBasePlayerOpenFailed), 0);
    // Starts at one because the first picture is reported as PlayStarted and not as a time event.
    int shown = 1;
    double last = 0.0;
    for (const Event &x : e)
        if (x.code == ZoBasePlayerTimeUpdated) {
            ++shown;
            // The clock starts at 0 and not at the time of day: the first time event says 0.0667,
            // the next 0.1333. Comparing with the previous event keeps rounding from adding up.
            EXPECT_NEAR(x.a, last + 1 / 15.0, 1e-9); // the playback clock
            last = x.a;
        }
    // 4 s at 15 a second; the camera ends only once the player has them all.
    EXPECT_GE(shown, 45);
    // Four seconds at 15 a second are 60 pictures; the limits leave 15 either way for where the
    // camera starts.
    EXPECT_LE(shown, 75);
    EXPECT_FALSE(player.isRunning());
    player.stopPlay();
}

TEST_F(StreamsE2E, TenSecondsOfALiveCameraRecordToAnMp4) {
    ASSERT_NO_FATAL_FAILURE(start());
    SKIP_WITHOUT_FRAMES();
    ZoVideoView view;
    ZoDevicePlayer player;
    // Recorder events get a list of their own, so their codes are not mixed up with the player's.
    Events record;
    ASSERT_NO_FATAL_FAILURE(playLive(player, view, &record));
    ASSERT_TRUE(pump([&] { return events.count(ZoBasePlayerPlayStarted) == 1; }, 10000));
    QTemporaryDir dir;
    const QString path = dir.filePath("live.mp4");
    ASSERT_EQ(player.startRecord(path, "mp4", 3600.0), 0);
    // The file opens at a key frame, so the ten seconds are counted from this event and not from
    // startRecord().
    ASSERT_TRUE(pump([&] { return record.count(ZoPlayerRecorderOpened) == 1; }, 5000));
    pump([] { return false; }, 10000);
    // The Finished event is checked straight afterwards without pumping, so stopRecord() must
    // deliver it before returning.
    player.stopRecord();
    EXPECT_EQ(record.count(ZoPlayerRecorderFinished), 1);
    EXPECT_EQ(record.count(ZoPlayerRecorderFailed), 0);
    player.stopPlay();

    const QStringList packets = probe({"-select_streams", "v:0", "-show_entries",
                                       "packet=pts,flags", "-of", "csv=p=0", path})
                                    .split('\n', Qt::SkipEmptyParts);
    // About 250 packets are expected at 25 frames a second; the lower bound leaves room for a slow
    // machine.
    ASSERT_GT(packets.size(), 200);
    // Each line is the time stamp and the flags, so "0,K" means that the file starts at time zero
    // with a key frame.
    EXPECT_TRUE(packets[0].startsWith("0,K")) << packets[0].toStdString();
    long long last = -1;
    for (const QString &line : packets) {
        const long long pts = line.section(',', 0, 0).toLongLong();
        EXPECT_GT(pts, last);
        last = pts;
    }
    const double duration =
        probe({"-show_entries", "format=duration", "-of", "csv=p=0", path}).trimmed().toDouble();
    EXPECT_NEAR(duration, 10.0, 1.5);
    // An A-law camera: video only.
    EXPECT_EQ(probe({"-show_entries", "stream=codec_type", "-of", "csv=p=0", path}).trimmed(),
              "video");
    // Decoded in the file's own time base: a loaded camera stamps frames a
    // few milliseconds apart, which a frame-rate tick of the checker would
    // report as repeated times.
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", path, "-enc_time_base", "-1", "-f", "null", "-"});
    decode.waitForFinished(60000);
    const QByteArray decodeErrors = decode.readAllStandardError();
    EXPECT_TRUE(decodeErrors.isEmpty()) << decodeErrors.constData();
}

TEST_F(StreamsE2E, StoppingBeforeAKeyFrameLeavesNoFile) {
    // Has to be set before start(), which brings up the camera.
    options.video.keyInterval = 250; // ten seconds between key frames
    ASSERT_NO_FATAL_FAILURE(start());
    SKIP_WITHOUT_FRAMES();
    ZoVideoView view;
    ZoDevicePlayer player;
    Events record;
    ASSERT_NO_FATAL_FAILURE(playLive(player, view, &record));
    // These pictures show that the stream's key frame has gone by. The next one is then many
    // seconds off, well beyond the one-second recording below.
    ASSERT_TRUE(pump([&] { return events.count(ZoBasePlayerTimeUpdated) >= 5; }, 10000));
    QTemporaryDir dir;
    const QString path = dir.filePath("none.mp4");
    ASSERT_EQ(player.startRecord(path, "mp4", 3600.0), 0);
    pump([] { return false; }, 1000);
    player.stopRecord();
    player.stopPlay();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(record.count(ZoPlayerRecorderOpened), 0);
    // Finished is reported even when no file was opened, so it alone does not mean that a file
    // exists.
    EXPECT_EQ(record.count(ZoPlayerRecorderFinished), 1);
}

} // namespace
