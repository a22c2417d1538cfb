// The tile without a stream: what it asks a camera, its sound and
// pan-and-tilt state, the receive-rate text, the offline poll, and replies
// that arrive after the tile moved on.
#include "liveview_tile_support.h"
#include "zoctrlmsg.h"
#include "zodeviceplayer.h"
#include "zodeviceplayerview.h"
#include "zodeviceplayerviewui.h"
#include "zodevicerecordview.h"
#include "zolanguage.h"
#include "zopushbutton.h"
#include "zowidgetutils.h"
#include "zoyelmdeviceptzview.h"

#include <QDir>
#include <QLabel>

using namespace liveviewtest;

namespace {

// The rate is divided by 1024 and rounded to the nearest whole number: 1535 / 1024 is just under
// 1.5 and gives 1, while 1536 / 1024 is exactly 1.5 and gives 2. Negative rates show as 0, and
// large ones stay in KB.
TEST(PlayerViewTest, SpeedText) {
    const struct {
        int speed;
        const char *text;
    } cases[] = {
        {-500, "0KB/s"}, {0, "0KB/s"}, {1535, "1KB/s"}, {1536, "2KB/s"}, {1048576, "1024KB/s"}};
    for (const auto &c : cases)
        EXPECT_EQ(ZoDevicePlayerView::speedText(c.speed), c.text) << c.speed;
}

// Builds a fresh 640x400 tile for each test and owns the cameras handed to it, so that a test can
// switch, stop or detach the tile while the raw camera pointers stay valid.
class PlayerViewUnitTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        tile = std::make_unique<ZoDevicePlayerView>();
        tile->resize(640, 400);
    }
    void TearDown() override {
        tile.reset();
        FolderTest::TearDown();
    }
    // Cameras outlive the tile, as the device manager's do.
    ZoYELMDevice *keep(std::unique_ptr<ZoYELMDevice> camera) {
        cameras.push_back(std::move(camera));
        return cameras.back().get();
    }
    // Declared before the tile, so the cameras are also destroyed after it. The tile listens to
    // its camera and must go first.
    std::vector<std::unique_ptr<ZoYELMDevice>> cameras;
    std::unique_ptr<ZoDevicePlayerView> tile;
};

TEST_F(PlayerViewUnitTest, SetDeviceAsksTypeInformationAndQualityAndShowsOffline) {
    ZoYELMDevice *cam = keep(offlineCamera("TILEUNIT000000000001"));
    tile->setDevice(cam);
    // The camera is offline, so the three requests stay in its queue, where they can be counted.
    EXPECT_EQ(cam->queuedRequests(), 3);
    EXPECT_EQ(tile->ui()->statusLabel->text(), ZoLanguage::translate("offline"));
    EXPECT_EQ(tile->ui()->nameLabel->text(), "Cam 01");
    tile->start();
    EXPECT_TRUE(tile->isChecking()); // offline: polled, not played
    EXPECT_FALSE(tile->player()->isRunning());
    tile->stop();
    EXPECT_FALSE(tile->isChecking());
    tile->setDevice(nullptr);
    EXPECT_EQ(tile->ui()->nameLabel->text(), "");
    EXPECT_EQ(tile->device(), nullptr);
}

TEST_F(PlayerViewUnitTest, SoundStartsMutedInGroupModeAndFromAStoredZero) {
    const struct {
        bool group;
        double stored;
        bool muted;
    } cases[] = {{true, 1.0, true}, {false, 1.0, false}, {false, 0.0, true}, {true, 0.0, true}};
    for (const auto &c : cases) {
        ZoYELMDevice *cam = keep(offlineCamera("TILEUNIT000000000002"));
        // Volume and group mode are set before setDevice(), which derives the mute state from
        // them. Of the four rows, just the one without group mode and with a stored 1.0 starts
        // with sound; it follows a muted row, so it also shows that muting isn't carried over to
        // the next camera.
        cam->setVolume(c.stored);
        tile->setGroupMode(c.group);
        tile->setDevice(cam);
        EXPECT_EQ(tile->ui()->volumeButton->isSelected(), c.muted)
            << "group " << c.group << " stored " << c.stored;
        tile->setDevice(nullptr);
    }
}

TEST_F(PlayerViewUnitTest, ButtonsDoNothingWhileNotPlaying) {
    ZoYELMDevice *cam = keep(offlineCamera("TILEUNIT000000000003", 1));
    cam->setVolume(1.0);
    tile->setDevice(cam);
    // Starting with an offline camera begins the poll and no playback, so the clicks below meet a
    // started tile that has no picture.
    tile->start();
    const QString media = ZoFileUtils::instance()->mediaRoot();
    tile->ui()->volumeButton->click();
    tile->ui()->ptzButton->click();
    tile->ui()->captureButton->click();
    tile->ui()->recordButton->click();
    EXPECT_FALSE(tile->ui()->volumeButton->isSelected());
    EXPECT_TRUE(tile->ui()->ptzPad->isHidden());
    EXPECT_TRUE(tile->ui()->recordBar->isHidden());
    // A click that got through would have muted the tile, so both the button and the camera's
    // stored volume are checked.
    EXPECT_EQ(cam->volume(), 1.0);
    EXPECT_TRUE(QDir(media).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    // The play button resumes; there is nothing to resume, so it shows playing.
    tile->ui()->playButton->click();
    EXPECT_FALSE(tile->ui()->playButton->isSelected());
}

TEST_F(PlayerViewUnitTest, PanTiltButtonFollowsTheDeviceType) {
    ZoYELMDevice *cam = keep(offlineCamera("TILEUNIT000000000004", 1));
    tile->setDevice(cam);
    EXPECT_FALSE(tile->ui()->ptzButton->isHidden());
    tile->start();
    // A type of 0 hides the button and 1 shows it. The tile handles the reply later from the event
    // loop, hence the wait.
    reply(cam, int(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP), {0, 0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return tile->ui()->ptzButton->isHidden(); }, 2000));
    reply(cam, int(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP), {1, 0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return !tile->ui()->ptzButton->isHidden(); }, 2000));
    // Too short: ignored.
    reply(cam, int(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP), {0, 0, 0});
    QTest::qWait(20);
    EXPECT_FALSE(tile->ui()->ptzButton->isHidden());
    EXPECT_EQ(tile->deviceType(), 1);
}

TEST_F(PlayerViewUnitTest, VersionThenQualityPicksTheIcon) {
    ZoYELMDevice *cam = keep(offlineCamera("TILEUNIT000000000005"));
    tile->setDevice(cam);
    tile->start();
    zoctrl::SMsgAVIoctrlDeviceInfoResp info;
    info.version = 0xC000;
    reply(cam, int(zoctrl::IOTYPE_USER_IPCAM_DEVICEINFO_RESP), info.encode());
    // The version is checked without a wait: it is already stored when reply() returns, whereas
    // the icon below changes later.
    EXPECT_EQ(tile->version(), 0xC000);
    // The quality is the fifth byte, here 2. Its meaning depends on the version: with 0xC000 it
    // selects the vga icon, with version 0 it would be fhd. The version therefore has to arrive
    // first.
    reply(cam, int(zoctrl::IOTYPE_USER_IPCAM_GETQUALITY_RESP), {0, 0, 0, 0, 2});
    const QString vga = ":/resources/vga_normal.png";
    ASSERT_TRUE(waitFor(
        [&] {
            return tile->ui()->hdButton->styleSheet() ==
                   ZoWidgetUtils::buttonImagesSheet(vga, vga, vga);
        },
        2000));
}

TEST_F(PlayerViewUnitTest, RepliesForAnEarlierCameraOrAStoppedTileDoNothing) {
    ZoYELMDevice *a = keep(offlineCamera("TILEUNIT000000000006", 1));
    ZoYELMDevice *b = keep(offlineCamera("TILEUNIT000000000007", 1));
    tile->setDevice(a);
    tile->start();
    // A's reply is queued to the tile, then the tile moves to B before it runs.
    reply(a, int(zoctrl::IOTYPE_USER_IPCAM_GETQUALITY_RESP), {0, 0, 0, 0, 1});
    reply(a, int(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP), {0, 0, 0, 0});
    const QString before = tile->ui()->hdButton->styleSheet();
    tile->stop();
    tile->setDevice(b);
    // The tile is running again when A's queued replies come up, so checking that it runs is not
    // enough to drop them; they must be recognised as belonging to the earlier camera.
    tile->start();
    // Lets the event loop deliver what is queued. Without this wait the checks would pass before a
    // late reply had its chance to do harm.
    QTest::qWait(30);
    EXPECT_EQ(tile->ui()->hdButton->styleSheet(), before);
    EXPECT_FALSE(tile->ui()->ptzButton->isHidden());
    // A's listener is gone: nothing more reaches the tile from it.
    reply(a, int(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP), {0, 0, 0, 0});
    QTest::qWait(30);
    EXPECT_FALSE(tile->ui()->ptzButton->isHidden());
    // A stopped tile ignores B's replies too.
    tile->stop();
    reply(b, int(zoctrl::IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP), {0, 0, 0, 0});
    QTest::qWait(30);
    EXPECT_FALSE(tile->ui()->ptzButton->isHidden());
    // Failed-open events of a stopped tile arm no poll.
    emit tile->startCheckSignal(0);
    EXPECT_FALSE(tile->isChecking());
}

} // namespace
