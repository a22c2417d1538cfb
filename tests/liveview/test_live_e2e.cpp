// A live tile against a simulated camera: what it asks and when it plays,
// the thumbnail, the pad's messages, capture and recording, an offline
// camera coming back, and drops that must not leak.
#include "live_e2e_support.h"
#include "zoconfigure.h"
#include "zodeviceplayer.h"
#include "zodeviceplayerview.h"
#include "zodeviceplayerviewui.h"
#include "zodevicerecordview.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zopushbutton.h"
#include "zoyelmdeviceptzview.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>

#include <thread>

using namespace liveviewtest;
using namespace zoctrl;

namespace {

// Runs one player tile against a simulated camera and compares the tile's state with the messages
// the camera received and the files written to disk. Most tests connect the camera, create and
// start the tile, wait until it plays, and then click its buttons. Messages and files appear later
// than the call that causes them, so they are polled for, whereas dialogs are answered inside the
// click and can be checked right after it. The tile points at the fixture's device and has to be
// destroyed before the base fixture takes that down.
class LiveTileTest : public LiveE2ETest {
protected:
    void TearDown() override {
        tile.reset();
        LiveE2ETest::TearDown();
    }
    // Mode, size and group mode are set before the device is attached, and start() comes last. It
    // returns without waiting for a picture, so tests can look at the loading state before calling
    // playing().
    void play(bool group = false) {
        tile = std::make_unique<ZoDevicePlayerView>();
        tile->setMode(1);
        tile->resize(800, 560);
        tile->show();
        tile->setGroupMode(group);
        tile->setDevice(&device);
        tile->start();
    }
    bool playing(int ms = 10000) {
        return waitFor(
            [&] { return tile->player()->isPlaying() && !tile->ui()->loadingView->isLoading(); },
            ms);
    }
    std::unique_ptr<ZoDevicePlayerView> tile;
};

TEST_F(LiveTileTest, AsksThenPlaysAndSavesTheThumbnail) {
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    play();
    // Checked before any event loop runs, while the tile has been started but cannot have shown a
    // frame yet.
    EXPECT_TRUE(tile->ui()->loadingView->isLoading());
    EXPECT_EQ(tile->ui()->statusLabel->text(), ZoLanguage::translate("online"));
    ASSERT_TRUE(playing());
    const QString thumb = ZoFileUtils::instance()->cacheDir(device.uid()) + "/thumb.jpg";
    // Loads the picture instead of testing that the file exists, because a file still being
    // written may exist without being readable as an image.
    ASSERT_TRUE(waitFor([&] { return !QImage(thumb).isNull(); }, 3000));
    EXPECT_EQ(QImage(thumb).size(), QSize(320, 180));
    // The audio request is the last message this test needs. Waiting for it makes sure the list
    // read next is complete up to that point.
    ASSERT_TRUE(waitFor(
        [&] { return receivedBy(device.uid(), IOTYPE_USER_IPCAM_AUDIOSTART).size() > 0; }, 3000));
    std::vector<uint32_t> order;
    // Keep-alives are sent on their own schedule. One falling between two questions would break
    // the unbroken run searched for below.
    for (const CameraMessage &m : receivedBy(device.uid()))
        if (m.type != IOTYPE_USER_IPCAM_KEEPALIVE)
            order.push_back(m.type);
    // The camera record asks the device type once itself when it connects;
    // the tile's three questions follow as one run, then the streams start.
    const std::vector<uint32_t> asks = {IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ,
                                        IOTYPE_USER_IPCAM_DEVICEINFO_REQ,
                                        IOTYPE_USER_IPCAM_GETQUALITY_REQ};
    // Looks for the three questions side by side. If the messages begin type, type, information,
    // quality, the match starts at the second type request, which skips the one made on
    // connecting.
    const auto run = std::search(order.begin(), order.end(), asks.begin(), asks.end());
    ASSERT_NE(run, order.end());
    // Each search starts where the previous one ended, so the order questions, video, audio is
    // checked and not just their presence.
    const auto video = std::find(run, order.end(), IOTYPE_USER_IPCAM_START);
    ASSERT_NE(video, order.end());
    EXPECT_NE(std::find(video, order.end(), IOTYPE_USER_IPCAM_AUDIOSTART), order.end());
    ASSERT_TRUE(waitFor([&] { return tile->ui()->speedLabel->isVisible(); }, 3000));
    EXPECT_TRUE(tile->ui()->speedLabel->text().endsWith("KB/s"));
    EXPECT_FALSE(tile->ui()->ptzButton->isHidden());
    shot(tile.get(), "tile-large-playing");
}

TEST_F(LiveTileTest, PadSendsTheCommandsOfEachInput) {
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    play();
    ASSERT_TRUE(playing());
    tile->ui()->ptzButton->click();
    ZoYELMDevicePTZView *pad = tile->ui()->ptzPad;
    ASSERT_TRUE(pad->isVisible());
    press(pad, {30, 30});
    release(pad, {30, 30});
    press(pad, {30, 90});
    moveTo(pad, {90, 90});
    release(pad, {90, 90});
    const auto key = [&](QEvent::Type type, int k, bool repeat) {
        QKeyEvent event(type, k, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(pad, &event);
    };
    key(QEvent::KeyPress, Qt::Key_Up, false);
    // Qt delivers a held key as repeated pairs of release and press marked as auto-repeat. If the
    // repeated release sent a stop, the codes would end in 1, 0, 1, 0 instead of 1, 1, 0.
    key(QEvent::KeyRelease, Qt::Key_Up, true);
    key(QEvent::KeyPress, Qt::Key_Up, true);
    key(QEvent::KeyRelease, Qt::Key_Up, false);
    const std::vector<int> codes = {3, 0, 3, 0, 0, 0, 1, 1, 0};
    // Waits for at least the expected number; the exact comparison afterwards also fails if
    // surplus commands have come in by then.
    ASSERT_TRUE(waitFor(
        [&] {
            return receivedBy(device.uid(), IOTYPE_USER_IPCAM_PTZ_COMMAND).size() >= codes.size();
        },
        5000));
    const auto sent = receivedBy(device.uid(), IOTYPE_USER_IPCAM_PTZ_COMMAND);
    ASSERT_EQ(sent.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        // The expected payload is eight bytes, all zero except the code in byte 0, a 1 in byte 1
        // and the low byte of the connection's index in byte 5.
        QByteArray want(8, '\0');
        want[0] = char(codes[i]);
        want[1] = 1;
        want[5] = char(device.avIndex() & 0xFF);
        EXPECT_EQ(sent[i].payload.toHex(), want.toHex()) << i;
    }
    // The pressed arrow lights while held.
    press(pad, {90, 30});
    // The pad is grabbed between press and release, since the highlight is there only while the
    // arrow is held.
    const QImage image = pad->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(90, 25)), QColor(255, 224, 18));
    release(pad, {90, 30});
    shot(tile.get(), "tile-pad");
}

TEST_F(LiveTileTest, CaptureWritesTheStreamsPicture) {
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    play();
    ASSERT_TRUE(playing());
    DialogAnswer ok(true);
    tile->ui()->captureButton->click();
    ASSERT_EQ(ok.names.size(), 1u);
    EXPECT_EQ(ok.names[0], "savedToDialog");
    const QDir folder(ZoFileUtils::instance()->screenshotDir(device.uid()));
    const QStringList files = folder.entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The saved picture has the size of the stream, 320 by 180, and not that of the 800 by 560
    // tile.
    EXPECT_EQ(QImage(folder.filePath(files[0])).size(), QSize(320, 180));
    EXPECT_TRUE(ok.texts[0].contains(folder.path())) << ok.texts[0];
}

TEST_F(LiveTileTest, MissingMediaFolderAsksBeforeWriting) {
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    // A media root that cannot be made: its parent is a file.
    const QString blocker = dir.path() + "/blocker";
    // Creates an ordinary file where the media root needs a folder, so making blocker/media fails
    // whatever rights the test runs with.
    QFile(blocker).open(QIODevice::WriteOnly);
    ZoConfigure().setString("ZoMediaRoot", blocker + "/media");
    const QString ini = ZoFileUtils::instance()->configureDir() + "/configure.ini";
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read after the bad root has been stored. Declining the question must leave the settings file
    // the same byte for byte.
    const QByteArray before = f.readAll();
    f.close();
    play();
    ASSERT_TRUE(playing());
    {
        DialogAnswer no(false);
        tile->ui()->captureButton->click();
        ASSERT_EQ(no.names.size(), 1u);
        EXPECT_EQ(no.names[0], "resetMediaRootDialog");
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    {
        DialogAnswer yes(true);
        tile->ui()->captureButton->click();
        // Accepting resets the root and goes on with the same capture, so one click brings up two
        // dialogs.
        ASSERT_EQ(yes.names.size(), 2u); // the question, then where it went
        EXPECT_EQ(yes.names[1], "savedToDialog");
    }
    // The folder is asked for again here because its path depends on the root that was just reset.
    const QDir folder(ZoFileUtils::instance()->screenshotDir(device.uid()));
    EXPECT_TRUE(folder.path().startsWith(ZoFileUtils::instance()->appDataDir()));
    EXPECT_EQ(folder.entryList({"*.jpg"}, QDir::Files).size(), 1);
}

class LiveRecordTest : public LiveTileTest {
protected:
    // Returns what ffprobe prints, without surrounding white space. If the program cannot run, the
    // result is empty, which contains no format name and converts to a duration of 0, so the
    // checks fail rather than pass.
    QString probe(const QStringList &args) {
        QProcess p;
        p.start("ffprobe", QStringList{"-v", "error"} + args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // ASSERT only leaves this function, not the test that calls it. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop there too.
    void startRecording() {
        tile->ui()->recordButton->click();
        ASSERT_TRUE(tile->ui()->recordBar->isVisible());
        ASSERT_TRUE(tile->player()->isRecording());
    }
    // The text has fixed-width fields from hours down to seconds, so comparing two of them as
    // strings also orders them by time.
    QString recordTime() { return tile->ui()->recordBar->timeLabel()->text(); }
};

TEST_F(LiveRecordTest, SaveKeepsAFiveSecondMp4CancelDeletes) {
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    play();
    ASSERT_TRUE(playing());
    ASSERT_NO_FATAL_FAILURE(startRecording());
    ASSERT_TRUE(waitFor([&] { return recordTime() == "00:00:05"; }, 10000)) << recordTime();
    shot(tile.get(), "tile-recording");
    DialogAnswer ok(true);
    tile->ui()->recordBar->saveButton()->click();
    ASSERT_EQ(ok.names.size(), 1u);
    EXPECT_TRUE(tile->ui()->recordBar->isHidden());
    const QString path = tile->recordPath();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(ok.texts[0].contains(ZoFileUtils::instance()->videoDir(device.uid())));
    EXPECT_FALSE(ok.texts[0].contains(".mp4"));
    EXPECT_TRUE(
        probe({"-show_entries", "format=format_name", "-of", "csv=p=0", path}).contains("mp4"));
    const double seconds =
        probe({"-show_entries", "format=duration", "-of", "csv=p=0", path}).toDouble();
    // The label counts whole seconds and the click comes slightly later, so the length may differ
    // by up to one second either way.
    EXPECT_NEAR(seconds, 5.0, 1.0);
    // Reads only the first packet of the video stream. It must be a key frame, or the file would
    // open with pictures that cannot be decoded.
    EXPECT_EQ(probe({"-select_streams", "v", "-show_entries", "frame=key_frame", "-read_intervals",
                     "%+#1", "-of", "csv=p=0", path}),
              "1");

    // File names hold the time in whole seconds. Were the second recording to get the same name as
    // the first, cancelling it would delete the saved file.
    ASSERT_TRUE(waitFor(
        [&] {
            return QDateTime::currentDateTime().toString("yyyyMMddHHmmss") !=
                   QFileInfo(path).baseName();
        },
        2000));
    ASSERT_NO_FATAL_FAILURE(startRecording());
    const QString second = tile->recordPath();
    // The file must exist before the cancel, otherwise finding it gone afterwards would prove
    // nothing.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(second); }, 3000));
    tile->ui()->recordBar->cancelButton()->click();
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(LiveRecordTest, SaveKeepsARecordingTheCameraDropEnded) {
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    play();
    ASSERT_TRUE(playing());
    ASSERT_NO_FATAL_FAILURE(startRecording());
    ASSERT_TRUE(waitFor([&] { return recordTime() >= "00:00:02"; }, 10000));
    fleet->camera(0).dropSessions();
    // The dropped session ends the recording without a click. The bar stays, so the user can still
    // decide, and saving must keep what was written up to then.
    ASSERT_TRUE(waitFor([&] { return !tile->player()->isRecording(); }, 10000));
    EXPECT_TRUE(tile->ui()->recordBar->isVisible());
    DialogAnswer ok(true);
    tile->ui()->recordBar->saveButton()->click();
    EXPECT_EQ(ok.names.size(), 1u);
    EXPECT_TRUE(tile->ui()->recordBar->isHidden());
    EXPECT_TRUE(QFile::exists(tile->recordPath()));
}

TEST_F(LiveTileTest, OfflineCameraIsPolledAndPlaysSoonAfterItComesBack) {
    options.count = 1;
    // Starts the cameras without connecting the device, which is why its identifiers and password
    // are filled in by hand here.
    ASSERT_NO_FATAL_FAILURE(startFleet());
    device.setUid(QString::fromStdString(cam().uid));
    device.setDeviceUid(device.uid());
    device.setPassword(QString::fromStdString(cam().password));
    play();
    EXPECT_EQ(tile->ui()->statusLabel->text(), ZoLanguage::translate("offline"));
    EXPECT_FALSE(tile->ui()->loadingView->isLoading());
    shot(tile.get(), "tile-offline");
    DebugLines::take();
    // With a check every 2000 ms, two of them fit into the 6 seconds allowed.
    ASSERT_TRUE(waitFor([] { return DebugLines::count("check play 2000ms") >= 2; }, 6000));
    EXPECT_FALSE(tile->player()->isRunning());
    // Connecting runs on its own thread so that this one can keep polling while the tile's
    // periodic check goes on.
    std::thread connect([&] { device.init(); });
    QElapsedTimer since;
    bool online = waitFor([&] { return device.isOnline(); }, 25000);
    since.start();
    const bool played = online && playing(5000);
    const qint64 ms = since.elapsed();
    // The results are held in variables and the thread is joined before any ASSERT. A failing
    // ASSERT returns at once, and destroying a std::thread that is still joinable ends the whole
    // program.
    connect.join();
    ASSERT_TRUE(online);
    ASSERT_TRUE(played);
    // One full interval of 2000 ms may pass before the tile notices the camera, which leaves half
    // a second for it to start playing.
    EXPECT_LT(ms, 2500);
    EXPECT_EQ(tile->ui()->statusLabel->text(), ZoLanguage::translate("online"));
    EXPECT_FALSE(tile->isChecking());
}

TEST_F(LiveTileTest, DropsAndReconnectsLeakNothing) {
    // An unset or unreadable variable gives 0, and then 3 is used. The loop below runs one round
    // more than this number, so the default makes four drops.
    int drops = qEnvironmentVariableIntValue("QUORRAL_LIVE_DROPS");
    if (drops <= 0)
        drops = 3;
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    play();
    ASSERT_TRUE(playing());
    // The cameras live in this process too and keep a dropped session's
    // threads until their next accept, so the count swings by one session's
    // worth; a leaking tile would add its stages' threads at every drop.
    std::vector<int> counts;
    for (int i = 0; i <= drops; ++i) {
        fleet->camera(0).dropSessions();
        ASSERT_TRUE(waitFor([&] { return !device.isOnline(); }, 10000)) << i;
        // The old connection is closed explicitly before the new one is opened; init() must return
        // 0 before the tile is expected to play again.
        device.uninit();
        ASSERT_EQ(device.init(), 0) << i;
        ASSERT_TRUE(playing()) << i;
        QTest::qWait(200);
        counts.push_back(threadCount());
    }
    // Compares the last count with the smallest, so a high first count cannot hide growth. Counts
    // of 40, 44, 41, 44 pass because the limit is 48, while five more threads at each drop, 40,
    // 45, 50, 55, fail.
    const int least = *std::min_element(counts.begin(), counts.end());
    EXPECT_LE(counts.back(), least + 8)
        << "threads after each of " << drops + 1 << " drops: " << ::testing::PrintToString(counts);
}

} // namespace
