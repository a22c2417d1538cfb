// The pan-and-tilt pad: zones, command codes and payloads, what each input
// sends, the X11 key repeat, and the pressed arrow's colour.
#include "liveview_tile_support.h"
#include "zoyelmdeviceptzview.h"

#include <QKeyEvent>

using namespace liveviewtest;

namespace {

// Two column edges split the pad at x = 60 and x = 120: 59 is still Left, 60 and 119 belong to the
// middle column, 120 is Right. An x beyond either side is judged by y like the middle column, so
// (-10, 30) is Up and (180, 150) is Down. In that column a y above or below the pad gives 0, as
// the centre does.
TEST(PtzPadTest, ZonesOfAPadOf180) {
    const struct {
        int x, y, zone;
    } cases[] = {
        {30, 30, ZoYELMDevicePTZView::Left},
        {90, 30, ZoYELMDevicePTZView::Up},
        {90, 90, 0},
        {150, 170, ZoYELMDevicePTZView::Right},
        {90, 150, ZoYELMDevicePTZView::Down},
        {90, 190, 0},
        {-10, 30, ZoYELMDevicePTZView::Up},
        {180, 150, ZoYELMDevicePTZView::Down},
        {59, 179, ZoYELMDevicePTZView::Left},
        {60, 179, ZoYELMDevicePTZView::Down},
        {119, 0, ZoYELMDevicePTZView::Up},
        {120, 0, ZoYELMDevicePTZView::Right},
        {90, -1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZoYELMDevicePTZView::zoneAt(c.x, c.y, 180, 180), c.zone) << c.x << "," << c.y;
}

TEST(PtzPadTest, CodesAndPayload) {
    // Directions are bits that add up to diagonals: 3 is 1 + 2 and gives code 4, 12 is 4 + 8 and
    // gives code 8. A sum without a diagonal, such as 5 or 15, gives 0, the same code as no
    // direction.
    const int codes[][2] = {{0, 0}, {1, 1}, {4, 2},  {2, 3}, {3, 4},  {6, 5},
                            {8, 6}, {9, 7}, {12, 8}, {5, 0}, {15, 0}, {-1, 0}};
    for (const auto &c : codes)
        EXPECT_EQ(ZoYELMDevicePTZView::controlCode(c[0]), c[1]) << c[0];
    // Right has code 6, which becomes the first byte. Of 0x1203 only the low byte 03 reaches the
    // payload, at offset 5.
    const QByteArray p = ZoYELMDevicePTZView::payload(ZoYELMDevicePTZView::Right, 0x1203);
    EXPECT_EQ(p, QByteArray::fromHex("0601000000030000"));
}

class PtzPadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        pad.resize(180, 180);
        pad.setDevice(camera.get());
    }
    // A running total: the requests stay queued, so each check below counts everything sent since
    // the case began.
    int sent() { return camera->queuedRequests(); }
    void key(QEvent::Type type, int k, bool repeat) {
        // The last argument makes isAutoRepeat() true. sendEvent delivers before it returns, so
        // counts can be read on the next line.
        QKeyEvent event(type, k, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(&pad, &event);
    }
    // Declared before the pad, so it is destroyed after the pad that was given its raw pointer.
    std::unique_ptr<ZoYELMDevice> camera = offlineCamera("PTZPAD00000000000001", 1);
    ZoYELMDevicePTZView pad;
};

TEST_F(PtzPadInputTest, MouseSendsOnPressZoneChangeAndRelease) {
    press(&pad, {30, 90});
    EXPECT_EQ(sent(), 1);
    EXPECT_EQ(pad.direction(), ZoYELMDevicePTZView::Left);
    moveTo(&pad, {40, 20}); // still the left column
    EXPECT_EQ(sent(), 1);
    moveTo(&pad, {90, 90}); // stop, then the centre's own stop
    EXPECT_EQ(sent(), 3);
    release(&pad, {90, 90});
    EXPECT_EQ(sent(), 4);
    EXPECT_EQ(pad.direction(), 0);
}

TEST_F(PtzPadInputTest, HeldArrowRepeatsAndStopsOnceOnTheRealRelease) {
    key(QEvent::KeyPress, Qt::Key_Left, false);
    EXPECT_EQ(sent(), 1);
    // What X11 delivers while the key is held: release and press, both repeats.
    for (int i = 0; i < 3; ++i) {
        key(QEvent::KeyRelease, Qt::Key_Left, true);
        key(QEvent::KeyPress, Qt::Key_Left, true);
    }
    // One real press and three repeated ones make 4; the repeated releases add nothing.
    EXPECT_EQ(sent(), 4);
    EXPECT_EQ(pad.direction(), ZoYELMDevicePTZView::Left);
    key(QEvent::KeyRelease, Qt::Key_Left, false);
    EXPECT_EQ(sent(), 5);
    EXPECT_EQ(pad.direction(), 0);
    // Any other key sends nothing on its press, a stop on its release.
    key(QEvent::KeyPress, Qt::Key_A, false);
    EXPECT_EQ(sent(), 5);
    key(QEvent::KeyRelease, Qt::Key_A, false);
    EXPECT_EQ(sent(), 6);
}

TEST(PtzPadTest, WithoutAPanTiltCameraNothingIsSentButArrowsLight) {
    auto fixed = offlineCamera("PTZPAD00000000000002", 0);
    ZoYELMDevicePTZView pad;
    pad.resize(180, 180);
    pad.setDevice(nullptr);
    press(&pad, {90, 30});
    EXPECT_EQ(pad.direction(), ZoYELMDevicePTZView::Up);
    EXPECT_EQ(fixed->queuedRequests(), 0);
    pad.setDevice(fixed.get()); // a P2P camera is kept whatever it can do
    EXPECT_EQ(pad.device(), fixed.get());
}

TEST(PtzPadTest, PressedArrowIsYellowOthersWhite) {
    ZoYELMDevicePTZView pad;
    pad.resize(180, 180);
    press(&pad, {90, 30});
    // A rendered image is a snapshot, so the check after the release has to render again.
    const QImage image = render(&pad);
    EXPECT_EQ(QColor(image.pixel(90, 25)), QColor(255, 224, 18));
    EXPECT_EQ(QColor(image.pixel(22, 90)), QColor(255, 255, 255));
    release(&pad, {90, 30});
    EXPECT_EQ(QColor(render(&pad).pixel(90, 25)), QColor(255, 255, 255));
}

} // namespace
