// The preview grid with cameras that never connect: layouts and their
// geometry, the layout buttons' rules, stored values out of range, dragging
// one tile onto another, the thumbnail throttle, and the two pages.
#include "liveview_tile_support.h"
#include "playback_e2e_support.h"
#include "zodevicegroup.h"
#include "zodeviceplayerview.h"
#include "zodeviceplayerviewui.h"
#include "zodevicespreview.h"
#include "zodevicespreviewui.h"
#include "zolanguage.h"
#include "zopushbutton.h"
#include "zosdcardplaybackview.h"
#include "zotoast.h"
#include "zotoastview.h"
#include "zoyelmdeviceinfoview.h"

#include <QFile>
#include <QLabel>

using namespace liveviewtest;
using UI = ZoDevicesPreviewUI;

namespace {

// Shows a preview of 1000 by 660 pixels, the size that the expected rectangles in the cases are
// worked out for, and owns the groups and cameras it displays.
class PreviewTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        DebugLines::install();
        DebugLines::take();
        preview = std::make_unique<ZoDevicesPreview>();
        preview->resize(1000, 660);
        preview->show();
    }
    void TearDown() override {
        // The preview goes first because its tiles point at the devices, then the groups, which
        // hold plain pointers to the cameras, and the cameras last. Another order would leave
        // pointers to deleted objects during the teardown.
        preview.reset();
        groups.clear();
        cameras.clear();
        qInstallMessageHandler(nullptr);
        FolderTest::TearDown();
    }
    // Builds a group of new offline cameras. The returned pointer stays valid until TearDown, also
    // when later calls grow the vectors, since those move just the owning pointers. Type and
    // layout are stored unchecked, which lets a case pass values out of range.
    ZoDeviceGroup *group(int members, int layout, int type = ZoDeviceGroup::Group) {
        QVector<ZoDevice *> list;
        for (int i = 0; i < members; ++i) {
            // Numbering goes on across groups, so no two cameras of a case share a uid. The first
            // is GRIDCAM followed by 13 digits, 0000000000001.
            cameras.push_back(offlineCamera(
                QStringLiteral("GRIDCAM%1").arg(cameras.size() + 1, 13, 10, QLatin1Char('0'))));
            list.append(cameras.back().get());
        }
        auto g = std::make_unique<ZoDeviceGroup>(list);
        g->type = type;
        g->layout = layout;
        groups.push_back(std::move(g));
        return groups.back().get();
    }
    // Usable once the group has been saved, because the file name is the id that the first save
    // gives it.
    static QString storedGroupPath(ZoDeviceGroup *g) {
        ZoFileUtils files;
        return QStringLiteral("%1/%2.xml")
            .arg(files.devicesDir(QStringLiteral("ZoYELMGroup")))
            .arg(g->groupId());
    }
    ZoDevicePlayerView *tile(int i) { return preview->ui()->tiles[i]; }
    int shownTiles() {
        int n = 0;
        // isHidden looks at the tile's own flag, so the count does not depend on whether the
        // preview itself is on screen.
        for (ZoDevicePlayerView *t : preview->ui()->tiles)
            n += !t->isHidden();
        return n;
    }
    // An empty result means that no toast is showing, so one call checks both the text and the
    // absence of a message.
    QString toastText() {
        ZoToastView *view = preview->toast()->view();
        return view && view->isVisible() ? view->label()->text() : QString();
    }
    std::vector<std::unique_ptr<ZoYELMDevice>> cameras;
    std::vector<std::unique_ptr<ZoDeviceGroup>> groups;
    std::unique_ptr<ZoDevicesPreview> preview;
};

// The buttons take the top 60 pixels, leaving 1000 by 600 for the tiles. Cell sizes are cut to
// whole pixels: three columns give 333, so the large tile of six is 666 wide and one pixel stays
// free at the right. Tile 15 of six by six is row 2, column 3: x = 3 * 166 = 498, y = 60 + 2 * 100
// = 260.
TEST_F(PreviewTest, SevenLayoutsAt1000By660) {
    const struct {
        int layout, tile;
        QRect rect;
    } cases[] = {
        {UI::Layout1x1, 0, {0, 60, 1000, 600}},    {UI::Layout2x2, 0, {0, 60, 500, 300}},
        {UI::Layout2x2, 3, {500, 360, 500, 300}},  {UI::Layout3x3, 0, {0, 60, 333, 200}},
        {UI::Layout3x3, 8, {666, 460, 333, 200}},  {UI::Layout6, 0, {0, 60, 666, 400}},
        {UI::Layout6, 1, {666, 60, 333, 200}},     {UI::Layout6, 2, {666, 260, 333, 200}},
        {UI::Layout6, 3, {0, 460, 333, 200}},      {UI::Layout6, 5, {666, 460, 333, 200}},
        {UI::Layout13, 3, {750, 60, 250, 150}},    {UI::Layout13, 4, {0, 210, 250, 150}},
        {UI::Layout13, 5, {250, 210, 500, 300}},   {UI::Layout13, 6, {750, 210, 250, 150}},
        {UI::Layout13, 8, {750, 360, 250, 150}},   {UI::Layout13, 9, {0, 510, 250, 150}},
        {UI::Layout4x4, 15, {750, 510, 250, 150}}, {UI::Layout6x6, 15, {498, 260, 166, 100}},
    };
    for (const auto &c : cases) {
        // One camera is enough for every row, since tiles without a device are placed as well.
        preview->setDeviceGroup(group(1, c.layout));
        EXPECT_EQ(tile(c.tile)->geometry(), c.rect) << "layout " << c.layout << " tile " << c.tile;
        EXPECT_EQ(preview->ui()->cellCount(), UI::cellsOf(c.layout));
        EXPECT_EQ(tile(0)->ui()->mode(), c.layout == UI::Layout1x1 ? 1 : 0);
    }
    // Buttons run from right to left: 50 pixels wide with gaps of 15 gives steps of 65, and the
    // first ends at 985, 15 short of the edge.
    const int xs[] = {935, 870, 805, 740, 675};
    const int order[] = {UI::Button2x2, UI::Button6, UI::Button3x3, UI::Button13, UI::Button4x4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(preview->ui()->buttons[order[i]]->geometry(), QRect(xs[i], 5, 50, 50));
        EXPECT_FALSE(preview->ui()->buttons[order[i]]->isHidden());
    }
    EXPECT_TRUE(preview->ui()->buttons[UI::Button1x1]->isHidden());
    EXPECT_TRUE(preview->ui()->buttons[UI::Button6x6]->isHidden());
}

TEST_F(PreviewTest, FiveCamerasTakeSixTilesNotTwoByTwo) {
    ZoDeviceGroup *g = group(5, UI::Layout3x3);
    preview->setDeviceGroup(g);
    EXPECT_EQ(shownTiles(), 5);
    preview->ui()->buttons[UI::Button6]->click();
    EXPECT_EQ(g->layout, UI::Layout6);
    EXPECT_TRUE(preview->ui()->buttons[UI::Button6]->isSelected());
    EXPECT_EQ(tile(0)->width(), 2 * tile(1)->width());
    EXPECT_EQ(tile(0)->height(), 2 * tile(1)->height());
    // Saved: a new group gets its id and file on its first save.
    EXPECT_GT(g->groupId(), 0);
    // Reading the file into a second group proves that the layout reached the disk and not just
    // the object in memory.
    ZoDeviceGroup stored;
    ASSERT_TRUE(stored.readFromFile(storedGroupPath(g)));
    EXPECT_EQ(stored.layout, UI::Layout6);

    // Five cameras do not fit four cells, so the click is refused: layout and selected button
    // stay, and a toast gives the reason.
    preview->ui()->buttons[UI::Button2x2]->click();
    EXPECT_EQ(g->layout, UI::Layout6);
    EXPECT_TRUE(preview->ui()->buttons[UI::Button6]->isSelected());
    EXPECT_EQ(toastText(), ZoLanguage::translate(
                               "needs_to_be_deleted_some_device_to_meet_the_display_requirements"));
    EXPECT_TRUE(preview->toast()->isTimerActive());
    // Nothing in the test hides this toast; its own timer has to do it within three seconds.
    ASSERT_TRUE(waitFor([&] { return toastText().isEmpty(); }, 3000));
}

TEST_F(PreviewTest, SixteenCamerasTakeOnlyFourByFour) {
    ZoDeviceGroup *g = group(16, UI::Layout4x4);
    preview->setDeviceGroup(g);
    EXPECT_EQ(shownTiles(), 16);
    // These layouts have 4, 9, 6 and 13 cells, each too few for 16 cameras.
    for (int b : {UI::Button2x2, UI::Button3x3, UI::Button6, UI::Button13}) {
        preview->ui()->buttons[b]->click();
        EXPECT_EQ(g->layout, UI::Layout4x4) << b;
        // Clears the refusal message, so the check after the loop can tell that the fitting layout
        // raises none.
        preview->toast()->hide();
    }
    preview->ui()->buttons[UI::Button4x4]->click();
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_EQ(g->layout, UI::Layout4x4);
}

TEST_F(PreviewTest, OneCameraShowsOneLargeTileAndNoButtons) {
    // The stored four by four layout is ignored for a single device. With no button strip the tile
    // starts at y = 0 and fills all 660 pixels.
    preview->setDeviceGroup(group(1, UI::Layout4x4, ZoDeviceGroup::SingleDevice));
    EXPECT_EQ(shownTiles(), 1);
    EXPECT_EQ(tile(0)->geometry(), QRect(0, 0, 1000, 660));
    EXPECT_EQ(tile(0)->ui()->mode(), 1);
    for (ZoPushButton *b : preview->ui()->buttons)
        EXPECT_TRUE(b->geometry().isEmpty());
}

// An unknown layout is replaced by the smallest one that holds the members: 5 cameras pass over 4
// cells and take 6, and 10 pass over 9 and take 13. An unknown type follows the member count: 7
// with one camera becomes 0, -3 with three becomes 1. A valid layout is kept even when it is too
// small, and then the cells set the number shown.
TEST_F(PreviewTest, StoredValuesOutOfRangeAndExtraMembers) {
    const struct {
        int members, type, layout;
        int wantType, wantLayout, shown;
    } cases[] = {
        {5, ZoDeviceGroup::Group, 42, 1, UI::Layout6, 5},
        {10, ZoDeviceGroup::Group, -1, 1, UI::Layout13, 10},
        {1, 7, 2, 0, UI::Layout1x1, 1},
        {3, -3, 1, 1, UI::Layout2x2, 3},
        // An old file: more members than cells; the rest stay stopped and hidden.
        {9, ZoDeviceGroup::Group, UI::Layout2x2, 1, UI::Layout2x2, 4},
    };
    for (const auto &c : cases) {
        preview->setDeviceGroup(group(c.members, c.layout, c.type));
        EXPECT_EQ(preview->ui()->groupType(), c.wantType) << c.members << "/" << c.type;
        EXPECT_EQ(preview->ui()->layoutValue(), c.wantLayout) << c.members << "/" << c.layout;
        EXPECT_EQ(shownTiles(), c.shown) << c.members;
        for (int i = c.shown; i < UI::TileCount; ++i)
            EXPECT_EQ(tile(i)->device(), nullptr);
    }
}

TEST_F(PreviewTest, ALargerLayoutStartsTheMembersAnOldFileHadNoCellFor) {
    ZoDeviceGroup *g = group(9, UI::Layout2x2);
    preview->setDeviceGroup(g);
    EXPECT_EQ(shownTiles(), 4);
    preview->ui()->buttons[UI::Button3x3]->click();
    EXPECT_EQ(shownTiles(), 9);
    // The group kept all nine members while four were shown, so the larger layout can fill its
    // tiles in the stored order.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(tile(i)->device(), g->devices()[i]) << i;
}

TEST_F(PreviewTest, DragTileFiveOntoTwoSwapsTheCameras) {
    ZoDeviceGroup *g = group(6, UI::Layout3x3);
    preview->setDeviceGroup(g);
    ZoDevice *two = g->devices()[2];
    ZoDevice *five = g->devices()[5];
    const QString uidTwo = g->uids()[2];
    std::vector<ZoDeviceGroup *> changed;
    QObject::connect(preview.get(), &ZoDevicesPreview::deviceGroupInfoChanged,
                     [&](ZoDeviceGroup *c) { changed.push_back(c); });
    // Taken in the preview's coordinates, because the events go to the preview, which works out
    // the tile under the point itself.
    const QPoint from = tile(5)->geometry().center();
    const QPoint to = tile(2)->geometry().center();
    press(preview.get(), from);
    ASSERT_NE(preview->ui()->dragLabel, nullptr);
    EXPECT_EQ(preview->ui()->dragLabel->size(), QSize(48, 27));
    moveTo(preview.get(), to);
    // The label is centred on the pointer: half of 48 by 27 in whole pixels is 24 and 13.
    EXPECT_EQ(preview->ui()->dragLabel->geometry().topLeft(), to - QPoint(24, 13));
    release(preview.get(), to);
    EXPECT_EQ(preview->ui()->dragLabel, nullptr);
    EXPECT_TRUE(DebugLines::contains("mouseReleaseEvent swap(2, 5)"));
    EXPECT_EQ(g->devices()[2], five);
    EXPECT_EQ(g->devices()[5], two);
    // The group's uid list has to move together with its device list, or the two would name
    // different cameras for one position.
    EXPECT_EQ(g->uids()[5], uidTwo);
    EXPECT_EQ(tile(2)->device(), five);
    EXPECT_EQ(tile(5)->device(), two);
    EXPECT_TRUE(tile(2)->isChecking()); // started again (offline: polling)
    ASSERT_EQ(changed.size(), 1u);
    // Onto itself or outside every tile: nothing.
    DebugLines::take();
    press(preview.get(), to);
    release(preview.get(), to);
    press(preview.get(), to);
    // This point lies in the button strip, above the first tile row at y = 60.
    release(preview.get(), QPoint(999, 30));
    EXPECT_FALSE(DebugLines::contains("swap("));
    EXPECT_EQ(changed.size(), 1u);
}

TEST_F(PreviewTest, NoDragInTheOneByOneLayoutOrInFullScreen) {
    preview->setDeviceGroup(group(2, UI::Layout1x1));
    // The point is inside the one large tile, so it is the layout that prevents the drag, not a
    // miss.
    press(preview.get(), {500, 300});
    EXPECT_EQ(preview->ui()->dragLabel, nullptr);
    release(preview.get(), {500, 300});
    preview->setDeviceGroup(group(2, UI::Layout2x2));
    // Emitting the tile's signal stands in for its button and puts the preview in full screen
    // without involving a window.
    emit tile(0)->clickFullButton(tile(0), true);
    EXPECT_TRUE(preview->isFullscreen());
    // In the grid this point belongs to tile 0, where a press would otherwise begin a drag.
    press(preview.get(), {100, 100});
    EXPECT_EQ(preview->ui()->dragLabel, nullptr);
    release(preview.get(), {100, 100});
}

TEST_F(PreviewTest, LeavingFullScreenUnselectsTheTilesButton) {
    preview->setDeviceGroup(group(4, UI::Layout2x2));
    tile(1)->ui()->fullscreenButton->click(); // window not in full screen: asks for it
    EXPECT_TRUE(tile(1)->ui()->fullscreenButton->isSelected());
    EXPECT_TRUE(preview->isFullscreen());
    preview->exitsFullscreen();
    EXPECT_FALSE(preview->isFullscreen());
    EXPECT_FALSE(tile(1)->ui()->fullscreenButton->isSelected());
    EXPECT_EQ(tile(1)->ui()->topBar->height(), 30);
    // Back in its grid place, the upper right quarter below the button strip, after filling the
    // preview.
    EXPECT_EQ(tile(1)->geometry(), QRect(500, 60, 500, 300));
}

TEST_F(PreviewTest, ThumbnailsWithinASecondGiveOneUpdate) {
    ZoDeviceGroup *g = group(3, UI::Layout2x2);
    preview->setDeviceGroup(g);
    std::vector<ZoDeviceGroup *> updates;
    QObject::connect(preview.get(), &ZoDevicesPreview::deviceGroupThumbUpdate,
                     [&](ZoDeviceGroup *u) { updates.push_back(u); });
    for (int i = 0; i < 3; ++i)
        emit tile(i)->playerViewThumbUpdate(tile(i));
    // The first signal passes at once and the two right behind it are swallowed.
    EXPECT_EQ(updates.size(), 1u);
    QTest::qWait(1050);
    emit tile(0)->playerViewThumbUpdate(tile(0));
    // Exactly two also shows that the swallowed signals were dropped and not delivered late, as a
    // delayed update during the wait would have made this three.
    EXPECT_EQ(updates.size(), 2u);
    // A new group reports its first thumbnail at once.
    preview->setDeviceGroup(group(2, UI::Layout2x2));
    emit tile(0)->playerViewThumbUpdate(tile(0));
    EXPECT_EQ(updates.size(), 3u);
}

TEST_F(PreviewTest, OfflineCameraButtons) {
    preview->setDeviceGroup(group(2, UI::Layout2x2));
    tile(0)->ui()->settingsButton->click();
    // For an offline camera the settings button leaves the information page closed.
    EXPECT_TRUE(preview->ui()->infoView->isHidden());
    // Must exist before the click: the dialog runs its own loop inside click(), and this object's
    // timer is what ends it.
    DialogAnswer ok(true);
    tile(0)->ui()->sdcardButton->click();
    ASSERT_EQ(ok.names.size(), 1u);
    EXPECT_EQ(ok.names[0], "cameraOfflineDialog");
    EXPECT_TRUE(ok.texts[0].contains(ZoLanguage::translate("camera_offline")));
    EXPECT_TRUE(preview->ui()->sdcardView->isHidden());
    EXPECT_TRUE(tile(0)->isChecking()); // the tiles go on
}

TEST_F(PreviewTest, CloseAndStopAllEndTheGroup) {
    // Collects the full screen requests; closing has to send exactly one, with false, although
    // full screen was never entered here.
    std::vector<bool> requests;
    QObject::connect(preview.get(), &ZoDevicesPreview::requestFullscreen,
                     [&](bool f) { requests.push_back(f); });
    preview->setDeviceGroup(group(2, UI::Layout2x2));
    tile(1)->ui()->closeButton->click(); // compact layout: zero size, but the signal is the same
    EXPECT_EQ(preview->deviceGroup(), nullptr);
    EXPECT_TRUE(preview->isHidden());
    EXPECT_EQ(tile(0)->device(), nullptr);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]);
    // Closing hid the preview, so it is shown again before the second way of ending a group is
    // tried.
    preview->show();
    preview->setDeviceGroup(group(2, UI::Layout2x2));
    preview->stopAll();
    EXPECT_EQ(preview->deviceGroup(), nullptr);
    // stopAll also releases the devices held by the SD-card and information pages, so a camera can
    // be deleted afterwards without a page still pointing at it.
    EXPECT_EQ(preview->ui()->sdcardView->device(), nullptr);
    EXPECT_EQ(preview->ui()->infoView->device(), nullptr);
    EXPECT_FALSE(tile(0)->isChecking());
}

} // namespace
