// The information page against replies as the camera's receive thread
// delivers them: texts, sizes, the card cleanup with its answers, unbinding,
// and which camera's replies still reach it.
#include "liveview_tile_support.h"
#include "zoctrlmsg.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zoyelmdeviceinfoview.h"
#include "zoyelmdeviceinfoviewui.h"

#include <QLabel>
#include <QSignalSpy>

using namespace liveviewtest;
using namespace zoctrl;

namespace {

// Feeds encoded camera replies to the information page and checks the labels, dialogs, signals and
// number of queued requests that follow. The cameras are offline objects, so requests only pile up
// in their queues, where they can be counted, and each reply is injected by hand. Replies reach
// the labels later, through the event loop, so a test waits for a text that only the last reply
// can produce and then checks the rest. Dialog answers must be in place before the click or reply
// that opens the dialog.
std::vector<uint8_t> deviceInfo(const char *model, uint32_t version, uint32_t total,
                                uint32_t freeMB) {
    SMsgAVIoctrlDeviceInfoResp r;
    r.model = model;
    r.version = version;
    r.total = total;
    r.free = freeMB;
    return r.encode();
}

// Each byte of the version becomes one decimal number, highest byte first, so 0x0A gives 10. Sizes
// are whole units of 1024 MB rounded down: 30000 / 1024 gives 29 and 1023 gives 0. A negative size
// shows as 0G.
TEST(InfoViewTextTest, VersionAndSizes) {
    EXPECT_EQ(ZoYELMDeviceInfoView::versionText(0x01020304), "1.2.3.4");
    EXPECT_EQ(ZoYELMDeviceInfoView::versionText(0x0A000102), "10.0.1.2");
    const struct {
        int mb;
        const char *text;
    } sizes[] = {{30000, "29G"}, {1023, "0G"}, {1024, "1G"}, {0, "0G"}, {-5, "0G"}};
    for (const auto &c : sizes)
        EXPECT_EQ(ZoYELMDeviceInfoView::sizeText(c.mb), c.text) << c.mb;
}

// Shows the page for the first camera before each test, so the requests made by setting the device
// and by showing the view are already queued when a test begins. Tests therefore compare request
// counts with a value they read themselves.
class InfoViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(1000, 660);
        view.setDevice(a.get());
        view.show();
    }
    // Finds a label by its object name. A label that does not exist yields a text no test expects,
    // so a check for an empty text fails too instead of passing by accident.
    QString text(const char *name) {
        QLabel *l = view.findChild<QLabel *>(QLatin1String(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }
    bool loading() { return view.ui()->loadingView->isLoading(); }
    // Both cameras are declared before the view. Members are destroyed in reverse order, so the
    // view goes while the devices it may point to still exist.
    std::unique_ptr<ZoYELMDevice> a = offlineCamera("INFOVIEW000000000001");
    std::unique_ptr<ZoYELMDevice> b = offlineCamera("INFOVIEW000000000002");
    ZoYELMDeviceInfoView view;
};

TEST_F(InfoViewTest, ShowsWhatTheCameraServes) {
    EXPECT_EQ(a->queuedRequests(), 4); // wifi and information, on set and on show
    EXPECT_TRUE(loading());
    EXPECT_EQ(text("nameValue"), "Cam 01");
    EXPECT_EQ(text("uidValue"), "INFOVIEW000000000001");
    reply(a.get(), int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP),
          deviceInfo("M1", 0x0A000102, 30000, 1023));
    SMsgAVIoctrlGetWifiResp_zeb wifi;
    wifi.ssid = "home-net";
    wifi.ip = "192.168.50.10";
    wifi.mac = "02:00:5E:00:00:01";
    reply(a.get(), int(IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB), wifi.encode());
    // The wifi reply was injected last. Once its MAC address shows, the texts of the earlier
    // information reply are expected to be there as well.
    ASSERT_TRUE(waitFor([&] { return text("macValue") == "02:00:5E:00:00:01"; }, 2000));
    EXPECT_EQ(text("modelValue"), "M1");
    EXPECT_EQ(text("firmwareValue"), "10.0.1.2");
    EXPECT_EQ(text("totalValue"), "29G");
    EXPECT_EQ(text("freeValue"), "0G");
    EXPECT_EQ(text("networkNameValue"), "home-net");
    EXPECT_EQ(text("ipValue"), "192.168.50.10");
    EXPECT_FALSE(loading());
}

TEST_F(InfoViewTest, UnterminatedTextsStopAtTheirFields) {
    // In this layout the IP field takes bytes 68 to 83 and the MAC field starts at 84. A reader
    // that looked only for a terminating zero would run on and show the sixteen digits followed by
    // M.
    std::vector<uint8_t> wifi(104, 0);
    for (size_t i = 68; i < 84; ++i)
        wifi[i] = '1'; // the IP field full, no terminating zero
    wifi[84] = 'M';
    reply(a.get(), int(IOTYPE_USER_IPCAM_GETWIFI_RESP_ZEB), wifi);
    std::vector<uint8_t> info = deviceInfo("", 0x01020304, 100, 50);
    for (size_t i = 0; i < 16; ++i)
        info[i] = 'X'; // the model field full
    reply(a.get(), int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP), info);
    ASSERT_TRUE(waitFor([&] { return text("firmwareValue") == "1.2.3.4"; }, 2000));
    EXPECT_EQ(text("ipValue"), QString(16, QLatin1Char('1')));
    EXPECT_EQ(text("macValue"), "M");
    // The text may fill the whole field or end just short of it, but it must never run past
    // sixteen characters into the version bytes.
    EXPECT_LE(text("modelValue").size(), 16);
    EXPECT_TRUE(text("modelValue").startsWith("XXXXXXXXXXXXXXX"));
}

TEST_F(InfoViewTest, CleanupSendsTheFormatAndAnswersEachResult) {
    const struct {
        int result;
        const char *alert;
        const char *freeAfter;
    } cases[] = {{0, "sdcard_cleanup_success", "29G"}, {1, "sdcard_cleanup_failed", "1G"}};
    for (const auto &c : cases) {
        // Puts free space at 1500 MB, shown as 1G. In the second round the label still reads 29G
        // from the successful cleanup, so waiting for 1G proves that this reply has arrived.
        reply(a.get(), int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP), deviceInfo("M1", 1, 30000, 1500));
        ASSERT_TRUE(waitFor([&] { return text("freeValue") == "1G"; }, 2000));
        const int before = a->queuedRequests();
        {
            // The answer is set up before the click because the dialog has opened and closed by
            // the time click() returns. Its scope ends here so that it cannot take the result
            // dialog that follows.
            DialogAnswer yes(true);
            view.ui()->cleanupButton->click();
            ASSERT_EQ(yes.names.size(), 1u);
            EXPECT_EQ(yes.names[0], "cleanupConfirmDialog");
        }
        EXPECT_EQ(a->queuedRequests(), before + 1); // the format request
        EXPECT_TRUE(loading());
        EXPECT_EQ(view.ui()->loadingView->textLabel()->text(),
                  ZoLanguage::translate("cleaning_up") + "...");
        DialogAnswer ok(true);
        // The result is the fifth byte of the eight. With 0 the free space jumps to the card's
        // total of 29G without waiting for new information; with 1 it stays at 1G.
        reply(a.get(), int(IOTYPE_USER_IPCAM_FORMATEXTSTORAGE_RESP),
              {0, 0, 0, 0, uint8_t(c.result), 0, 0, 0});
        ASSERT_TRUE(waitFor([&] { return !ok.names.empty(); }, 2000));
        EXPECT_EQ(ok.names[0], "cleanupResultDialog");
        EXPECT_TRUE(ok.texts[0].contains(ZoLanguage::translate(c.alert))) << ok.texts[0];
        EXPECT_EQ(text("freeValue"), c.freeAfter) << c.result;
        EXPECT_FALSE(loading());
        // The card's state is asked again whatever the result.
        EXPECT_EQ(a->queuedRequests(), before + 2);
    }
}

TEST_F(InfoViewTest, CleanupWithoutACardOrDeclinedSendsNothing) {
    // A total of 0 means there is no card, so the click must not even open the question.
    reply(a.get(), int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP), deviceInfo("M1", 1, 0, 0));
    ASSERT_TRUE(waitFor([&] { return text("totalValue") == "0G"; }, 2000));
    const int before = a->queuedRequests();
    {
        DialogAnswer any(true);
        view.ui()->cleanupButton->click();
        // Nothing signals that a dialog did not come, so the event loop gets a short time in which
        // a late one would appear.
        QTest::qWait(30);
        EXPECT_TRUE(any.names.empty());
    }
    // With 2048 MB, shown as 2G, the same button does ask. The count at the end then covers both
    // the missing card and the declined question.
    reply(a.get(), int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP), deviceInfo("M1", 1, 2048, 0));
    ASSERT_TRUE(waitFor([&] { return text("totalValue") == "2G"; }, 2000));
    {
        DialogAnswer no(false);
        view.ui()->cleanupButton->click();
        EXPECT_EQ(no.names.size(), 1u);
    }
    EXPECT_EQ(a->queuedRequests(), before);
}

TEST_F(InfoViewTest, UnbindEmitsOnlyWhenAccepted) {
    std::vector<ZoDevice *> unbound;
    // Collects the devices passed along, not just the number of signals, so the test can tell that
    // the page names the camera it is showing.
    QObject::connect(&view, &ZoYELMDeviceInfoView::unbindDevice,
                     [&](ZoDevice *d) { unbound.push_back(d); });
    {
        DialogAnswer no(false);
        view.ui()->unbindButton->click();
    }
    EXPECT_TRUE(unbound.empty());
    {
        DialogAnswer yes(true);
        view.ui()->unbindButton->click();
    }
    ASSERT_EQ(unbound.size(), 1u);
    EXPECT_EQ(unbound[0], a.get());
}

TEST_F(InfoViewTest, RepliesOfACameraShownBeforeOrReleasedNoLongerArrive) {
    // Moving to the second camera must cut off the first. The model label stays empty because the
    // only information reply sent so far came from the camera no longer shown.
    view.setDevice(b.get());
    reply(a.get(), int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP), deviceInfo("OLD", 1, 100, 50));
    QTest::qWait(30);
    EXPECT_EQ(text("modelValue"), "");
    EXPECT_EQ(text("nameValue"), "Cam 02");
    // A null device is allowed and releases the camera; a reply injected afterwards must leave the
    // labels alone.
    view.setDevice(nullptr);
    EXPECT_EQ(view.device(), nullptr);
    reply(b.get(), int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP), deviceInfo("B", 1, 100, 50));
    QTest::qWait(30);
    EXPECT_EQ(text("modelValue"), "");
    // The back button reports.
    QSignalSpy back(&view, &ZoYELMDeviceInfoView::clickBackButton);
    view.ui()->backButton->click();
    EXPECT_EQ(back.count(), 1);
}

} // namespace
