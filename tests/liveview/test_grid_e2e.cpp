// The preview grid against simulated cameras: groups of many cameras in
// their layouts, swapping two playing tiles, the pages over the tiles, and
// the screens a person looks at.
#include "live_e2e_support.h"
#include "zodevicegroup.h"
#include "zodeviceplayer.h"
#include "zodeviceplayerview.h"
#include "zodeviceplayerviewui.h"
#include "zodevicerecordview.h"
#include "zodevicespreview.h"
#include "zodevicespreviewui.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zopushbutton.h"
#include "zosdcardplaybackview.h"
#include "zotoast.h"
#include "zoyelmdeviceinfoview.h"
#include "zoyelmdeviceinfoviewui.h"
#include "zoyelmdeviceptzview.h"

#include <QElapsedTimer>
#include <QLabel>

using namespace liveviewtest;
using namespace zoctrl;
using UI = ZoDevicesPreviewUI;

namespace {

// Drives a 1000 by 660 preview window whose tiles play from simulated cameras, and checks both
// what the window shows and which play requests the cameras received. A test starts its cameras
// first, then shows the window, then hands it a group; the tiles connect and play from there.
// Groups hold plain device pointers and the window is given plain group pointers, so the fixture
// keeps every group until the window is gone. Playback is asynchronous, so it is awaited by
// polling, while the effects of a click are mostly checked at once.
class GridE2ETest : public LiveE2ETest {
protected:
    // The base set-up runs first, and the options are changed before any test calls startCameras.
    void SetUp() override {
        LiveE2ETest::SetUp();
        options.video.fps = 10;
        options.base.recordings = {{1, 10 * 60, 3}};
    }
    // The window goes first because it was given pointers into groups, and the groups go before
    // the base fixture because they point at its cameras.
    void TearDown() override {
        preview.reset();
        groups.clear();
        LiveE2ETest::TearDown();
    }
    void showGrid() {
        preview = std::make_unique<ZoDevicesPreview>();
        preview->resize(1000, 660);
        preview->show();
    }
    // Takes cameras first to first + count - 1, so tile i shows camera first + i until a swap. The
    // returned pointer stays valid until TearDown, even after the window has moved on to another
    // group.
    ZoDeviceGroup *group(int first, int count, int layout, int type = ZoDeviceGroup::Group) {
        QVector<ZoDevice *> list;
        for (int i = first; i < first + count; ++i)
            list.append(camera(i));
        auto g = std::make_unique<ZoDeviceGroup>(list);
        g->type = type;
        g->layout = layout;
        groups.push_back(std::move(g));
        return groups.back().get();
    }
    ZoDevicePlayerView *tile(int i) { return preview->ui()->tiles[i]; }
    // Both conditions are needed: a player can report playing while its loading view still covers
    // the picture.
    bool tilePlaying(int i) {
        return tile(i)->player()->isPlaying() && !tile(i)->ui()->loadingView->isLoading();
    }
    // Each poll starts again at tile 0, so success means that all n tiles were playing in the same
    // pass, not merely one after another.
    bool allPlaying(int n, int ms = 20000) {
        return waitFor(
            [&] {
                for (int i = 0; i < n; ++i)
                    if (!tilePlaying(i))
                        return false;
                return true;
            },
            ms);
    }
    std::unique_ptr<ZoDevicesPreview> preview;
    std::vector<std::unique_ptr<ZoDeviceGroup>> groups;
};

TEST_F(GridE2ETest, SixteenCamerasPlayMutedInFourByFour) {
    ASSERT_NO_FATAL_FAILURE(startCameras(16));
    showGrid();
    preview->setDeviceGroup(group(0, 16, UI::Layout4x4));
    ASSERT_TRUE(allPlaying(16, 30000));
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(tile(i)->ui()->volumeButton->isSelected()) << i;
    // Sound of one tile only, and no camera file for it.
    tile(3)->ui()->volumeButton->click();
    EXPECT_FALSE(tile(3)->ui()->volumeButton->isSelected());
    EXPECT_TRUE(tile(4)->ui()->volumeButton->isSelected());
    EXPECT_FALSE(QFile::exists(camera(3)->filePath()));
    tile(3)->ui()->volumeButton->click();
    // The rate labels show a figure once a second of data is in.
    ASSERT_TRUE(waitFor([&] { return tile(15)->ui()->speedLabel->text() != "0KB/s"; }, 5000));
    shot(preview.get(), "grid-4x4-16-cameras");
}

TEST_F(GridE2ETest, LayoutsSwapsAndTheRefusal) {
    ASSERT_NO_FATAL_FAILURE(startCameras(13));
    showGrid();
    ZoDeviceGroup *six = group(0, 6, UI::Layout6);
    preview->setDeviceGroup(six);
    ASSERT_TRUE(allPlaying(6));
    shot(preview.get(), "grid-6-tile");

    // Tile 5 onto tile 2: both play the other's camera.
    ZoDevice *two = six->devices()[2];
    ZoDevice *five = six->devices()[5];
    DebugLines::take();
    // The mouse events go to the preview, not to a tile, so the positions are tile centres in the
    // preview's coordinates.
    press(preview.get(), tile(5)->geometry().center());
    moveTo(preview.get(), tile(2)->geometry().center());
    release(preview.get(), tile(2)->geometry().center());
    // The message names 2 before 5 although the drag began on tile 5.
    EXPECT_TRUE(DebugLines::contains("mouseReleaseEvent swap(2, 5)"));
    EXPECT_EQ(tile(2)->device(), five);
    EXPECT_EQ(tile(5)->device(), two);
    // The group's own order has to follow the tiles, or showing the group again would undo the
    // swap.
    EXPECT_EQ(six->uids()[2], five->deviceUid());
    ASSERT_TRUE(waitFor([&] { return tilePlaying(2) && tilePlaying(5); }, 15000));

    ZoDeviceGroup *five5 = group(0, 5, UI::Layout6);
    preview->setDeviceGroup(five5);
    ASSERT_TRUE(allPlaying(5));
    // Five cameras do not fit into four tiles. The click must raise a toast and leave the group's
    // layout as it was.
    preview->ui()->buttons[UI::Button2x2]->click();
    ASSERT_TRUE(preview->toast()->view());
    EXPECT_EQ(five5->layout, UI::Layout6);
    shot(preview.get(), "grid-refusal-toast");

    preview->setDeviceGroup(group(0, 13, UI::Layout13));
    ASSERT_TRUE(allPlaying(13, 30000));
    QTest::qWait(300);
    shot(preview.get(), "grid-13-tile");
}

TEST_F(GridE2ETest, PagesOverTheTiles) {
    ASSERT_NO_FATAL_FAILURE(startCameras(4));
    showGrid();
    preview->setDeviceGroup(group(0, 4, UI::Layout2x2));
    ASSERT_TRUE(allPlaying(4));

    // Settings: the information page over tiles that keep playing.
    tile(1)->ui()->settingsButton->click();
    ZoYELMDeviceInfoView *info = preview->ui()->infoView;
    ASSERT_TRUE(info->isVisible());
    EXPECT_EQ(info->geometry(), QRect(0, 0, 1000, 660));
    // The model and the MAC address come in separate replies, so the wait needs both before the
    // page is compared and pictured.
    ASSERT_TRUE(waitFor(
        [&] {
            return !info->ui()->modelValue->text().isEmpty() &&
                   !info->ui()->macValue->text().isEmpty();
        },
        5000));
    EXPECT_EQ(info->ui()->modelValue->text(),
              QString::fromStdString(fleet->camera(1).config().model));
    EXPECT_TRUE(tile(0)->player()->isPlaying());
    shot(preview.get(), "info-page");
    info->ui()->backButton->click();
    EXPECT_TRUE(info->isHidden());
    EXPECT_EQ(info->device(), nullptr);

    // SD card: every tile stops, the page plays; back starts the tiles again.
    tile(0)->ui()->sdcardButton->click();
    ZoSDCardPlaybackView *page = preview->ui()->sdcardView;
    ASSERT_TRUE(page->isVisible());
    // Checked straight after the click with no wait: the tiles must have stopped by the time the
    // click returns.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(tile(i)->player()->isRunning()) << i;
    // The timer starts only after a camera has received the play request, so it starts later than
    // the play itself. Once it passes 1000 ms, the page's 999 ms pause is certainly over.
    ASSERT_TRUE(waitFor([&] { return !playRequests(PLAYRECORD_CMD_START).empty(); }, 15000));
    QElapsedTimer sinceFirstPlay;
    sinceFirstPlay.start();
    page->liveButton()->click();
    EXPECT_TRUE(page->isHidden());
    EXPECT_EQ(page->device(), nullptr);
    ASSERT_TRUE(allPlaying(4));

    // Another group while the page plays: the camera is told to stop, and
    // neither page keeps the camera. The page ignores a play within 999 ms
    // of its last one, and tiles that restart on a key frame are back sooner.
    ASSERT_TRUE(waitFor([&] { return sinceFirstPlay.elapsed() > 1000; }, 5000));
    tile(0)->ui()->sdcardButton->click();
    // Requests from the first visit to the page are still in the list, so only growth beyond this
    // count shows a new play. The stop requests below are counted in the same way.
    const size_t starts = playRequests(PLAYRECORD_CMD_START).size();
    ASSERT_TRUE(waitFor([&] { return playRequests(PLAYRECORD_CMD_START).size() > starts; }, 15000));
    const size_t stops = playRequests(PLAYRECORD_CMD_STOP).size();
    // The new group holds cameras 1 to 3. Camera 0, which the page was playing, is no longer in
    // it, yet it must still be told to stop.
    preview->setDeviceGroup(group(1, 3, UI::Layout2x2));
    ASSERT_TRUE(waitFor([&] { return playRequests(PLAYRECORD_CMD_STOP).size() > stops; }, 5000));
    EXPECT_EQ(page->device(), nullptr);
    EXPECT_EQ(info->device(), nullptr);
    EXPECT_TRUE(page->isHidden());
    ASSERT_TRUE(allPlaying(3));
}

TEST_F(GridE2ETest, OneCameraLargeWithThePadAndARecording) {
    ASSERT_NO_FATAL_FAILURE(startCameras(1));
    showGrid();
    preview->setDeviceGroup(group(0, 1, UI::Layout1x1, ZoDeviceGroup::SingleDevice));
    ASSERT_TRUE(allPlaying(1));
    EXPECT_EQ(tile(0)->geometry(), QRect(0, 0, 1000, 660));
    tile(0)->ui()->recordButton->click();
    // Compares for equality, so the poll has to catch the label while it shows exactly two
    // seconds.
    ASSERT_TRUE(waitFor([&] { return tile(0)->ui()->recordBar->timeLabel()->text() == "00:00:02"; },
                        10000));
    tile(0)->ui()->ptzButton->click();
    ZoYELMDevicePTZView *pad = tile(0)->ui()->ptzPad;
    ASSERT_TRUE(pad->isVisible());
    // The press is held while the picture is taken, so that the pad is shown in its pressed state.
    press(pad, {170, 90});
    shot(preview.get(), "single-camera-pad-and-recording");
    release(pad, {170, 90});
    tile(0)->ui()->recordBar->cancelButton()->click();
    // Cancelling must have removed the file by the time the click returns.
    EXPECT_FALSE(QFile::exists(tile(0)->recordPath()));
}

} // namespace
