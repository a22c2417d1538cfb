// The tile's panel: the two layouts, the quality icon, the receive-rate
// label's place and the recording bar's clock.
#include "liveview_tile_support.h"
#include "zoclicker.h"
#include "zodeviceplayerviewui.h"
#include "zodevicerecordview.h"
#include "zopushbutton.h"
#include "zovideoview.h"
#include "zowidget.h"
#include "zowidgetutils.h"
#include "zoyelmdeviceptzview.h"

#include <QLabel>

#include <vector>

using namespace liveviewtest;

namespace {

TEST(PlayerViewUITest, CompactBarsGrowAbove450Pixels) {
    const struct { int width, bar; } cases[] = {{450, 25}, {451, 30}};
    for (const auto &c : cases) {
        ZoDevicePlayerViewUI ui;
        ui.setMode(0);
        ui.resize(c.width, 300);
        ui.updateLayout(); // a hidden widget gets its resize event only when shown
        EXPECT_EQ(ui.topBar->geometry(), QRect(0, 0, c.width, c.bar));
        EXPECT_EQ(ui.bottomBar->geometry(), QRect(0, 300 - c.bar, c.width, c.bar));
        EXPECT_EQ(ui.videoView->geometry(), QRect(0, c.bar, c.width, 300 - 2 * c.bar));
        EXPECT_EQ(ui.fullscreenButton->geometry(), QRect(c.width - 30, 3, 20, 20));
        EXPECT_EQ(ui.volumeButton->geometry(), QRect(c.width - 85, 3, 20, 20));
        EXPECT_TRUE(ui.recordButton->geometry().isEmpty());
        EXPECT_TRUE(ui.closeButton->geometry().isEmpty());
        EXPECT_EQ(ui.clicker->widget(), nullptr);
    }
}

TEST(PlayerViewUITest, LargeLayoutWithAndWithoutThePanTiltButton) {
    // x of record, capture, pan-tilt (-1 none), separator, HD, volume, settings, full screen
    const struct {
        bool ptz;
        std::vector<int> xs;
    } cases[] = {{true, {700, 739, 778, 817, 832, 871, 910, 949}},
                 {false, {740, 779, -1, 818, 833, 872, 911, 950}}};
    for (const auto &c : cases) {
        ZoDevicePlayerViewUI ui;
        ui.resize(1000, 600);
        ui.updateLayout(); // a hidden widget gets its resize event only when shown
        if (c.ptz)
            ui.showPtzButton();
        ui.setMode(1);
        QWidget *order[] = {ui.recordButton,    ui.captureButton,   ui.ptzButton,
                            ui.bottomSeparator, ui.hdButton,        ui.volumeButton,
                            ui.settingsButton,  ui.fullscreenButton};
        for (int i = 0; i < 8; ++i) {
            if (c.xs[size_t(i)] < 0)
                continue;
            EXPECT_EQ(order[i]->x(), c.xs[size_t(i)]) << order[i]->objectName() << " ptz " << c.ptz;
            EXPECT_EQ(order[i]->y(), 17);
        }
        EXPECT_EQ(ui.topBar->geometry(), QRect(0, 0, 1000, 60));
        EXPECT_EQ(ui.videoView->geometry(), QRect(0, 60, 1000, 480));
        EXPECT_EQ(ui.closeButton->geometry(), QRect(950, 17, 25, 25));
        EXPECT_EQ(ui.sdcardButton->geometry(), QRect(910, 17, 25, 25));
        EXPECT_EQ(ui.ptzPad->geometry(), QRect(50, 340, 180, 180));
        EXPECT_EQ(ui.clicker->widget(), ui.videoView);
    }
}

TEST(PlayerViewUITest, FullScreenButtonSelectsTheLargeLayoutUntilModeZero) {
    ZoDevicePlayerViewUI ui;
    ui.setMode(0);
    ui.resize(400, 300);
    ui.updateLayout(); // a hidden widget gets its resize event only when shown
    ui.fullscreenButton->setSelected(true);
    ui.resize(401, 300);
    ui.updateLayout(); // a hidden widget gets its resize event only when shown
    EXPECT_EQ(ui.mode(), 1);
    EXPECT_EQ(ui.topBar->height(), 60);
    ui.fullscreenButton->setSelected(false);
    ui.setMode(0);
    EXPECT_EQ(ui.topBar->height(), 25);
}

TEST(PlayerViewUITest, QualityIconTable) {
    const struct {
        int version, quality;
        const char *image;
    } cases[] = {
        {0x0040, 3, "hd"},  {0x0000, 2, "fhd"}, {0x4000, 3, "vga"},
        {0x4000, 2, "hd"},  {0x8000, 3, "vga"}, {0x8000, 1, "fhd"},
        {0xC000, 1, "fhd"}, {0xC000, 4, "hd"},  {0xC000, 2, "vga"},
    };
    ZoDevicePlayerViewUI ui;
    for (const auto &c : cases) {
        ui.updateResolution(c.quality, c.version);
        const QString image = QStringLiteral(":/resources/%1_normal.png").arg(c.image);
        EXPECT_EQ(ui.hdButton->styleSheet(), ZoWidgetUtils::buttonImagesSheet(image, image, image))
            << std::hex << c.version << " quality " << c.quality;
    }
    // Signed comparison: a negative quality is "2 or less".
    EXPECT_EQ(ZoDevicePlayerViewUI::qualityImage(-1, 0), ":/resources/fhd_normal.png");
}

TEST(PlayerViewUITest, StatusBadgeIsAtLeast40Wide) {
    ZoDevicePlayerViewUI ui;
    ui.setMode(0);
    ui.resize(400, 300);
    ui.updateLayout(); // a hidden widget gets its resize event only when shown
    ui.setStatus(QStringLiteral("i"));
    EXPECT_EQ(ui.statusLabel->width(), 40);
    ui.setStatus(QStringLiteral("Offline and far away"));
    EXPECT_EQ(ui.statusLabel->width(),
              ui.statusLabel->fontMetrics().horizontalAdvance(ui.statusLabel->text()) + 20);
}

TEST(PlayerViewUITest, SpeedLabelSitsInsideTheLetterboxedPicture) {
    ZoDevicePlayerViewUI ui;
    ui.setMode(0);
    ui.resize(400, 250);
    ui.updateLayout(); // a hidden widget gets its resize event only when shown // video view (0,
                       // 25, 400, 200)
    ui.show();
    // A square picture in a 2:1 view covers half its width.
    std::vector<unsigned char> y(200 * 200, 128), u(100 * 100, 128), v(100 * 100, 128);
    const unsigned char *planes[3] = {y.data(), u.data(), v.data()};
    const int lines[3] = {200, 100, 100};
    ui.videoView->setYUV(planes, 200, 200, lines);
    ui.videoView->update();
    double sx = 1, sy = 1;
    ASSERT_TRUE(waitFor(
        [&] {
            ui.videoView->getDisplayScale(&sx, &sy);
            return sx < 0.6;
        },
        5000));
    ui.setSpeedText(QStringLiteral("3KB/s"));
    EXPECT_EQ(ui.speedLabel->geometry().right(), 294);
    EXPECT_EQ(ui.speedLabel->text(), "3KB/s");
}

TEST(PlayerViewUITest, RecordBarTimeAndPlace) {
    EXPECT_EQ(ZoDeviceRecordView::timeText(3725.9), "01:02:05");
    EXPECT_EQ(ZoDeviceRecordView::timeText(0), "00:00:00");
    ZoDevicePlayerViewUI ui;
    ui.resize(1000, 600);
    ui.updateLayout(); // a hidden widget gets its resize event only when shown
    ui.setMode(1);
    ui.show();
    ui.showRecordBar();
    ui.updateLayout();
    EXPECT_EQ(ui.recordBar->geometry(), QRect(250, 62, 500, 60));
    EXPECT_EQ(ui.recordBar->timeLabel()->text(), "00:00:00");
    ui.hideRecordBar();
    EXPECT_TRUE(ui.recordBar->isHidden());
    EXPECT_TRUE(ui.recordBar->geometry().isEmpty());
}

} // namespace
