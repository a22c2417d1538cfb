// The SD-card page with a simulated camera whose recorded minutes play in
// two seconds each (playback speed 30) and whose clock is an hour off the
// program's. TZ is Asia/Shanghai.
#include "playback_e2e_support.h"
#include "zocalendardayview.h"
#include "zocalendardialog.h"
#include "zocalendarview.h"
#include "zoclicklabel.h"
#include "zodirectorydialog.h"
#include "zofileutils.h"
#include "zoloadingview.h"
#include "zonosdcardview.h"
#include "zopushbutton.h"
#include "zosdcardeventlist.h"
#include "zosdcardplaybackview.h"
#include "zotimelineview.h"
#include "zotoast.h"
#include "zotoastview.h"
#include "zovideotimelineview.h"
#include "zovideoview.h"
#include "zoyelmplayer.h"
#include "zoyelmrequest.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <memory>
#include <thread>

using namespace liveviewtest;
using namespace zoctrl;

namespace {

constexpr int kWait = 15000;

QDateTime localAt(int daysAgo, int hour, int minute) {
    return QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(hour, minute));
}

class PageE2E : public PlaybackE2ETest {
protected:
    void SetUp() override {
        PlaybackE2ETest::SetUp();
        // Two recordings of yesterday: 10:00 for 3 minutes, 14:00 for 2.
        options.base.recordings = {{1, 10 * 60, 3}, {1, 14 * 60, 2}};
        t0 = secs(localAt(1, 10, 0));
        t1 = secs(localAt(1, 14, 0));
    }
    void TearDown() override {
        page.reset();
        PlaybackE2ETest::TearDown();
    }
    void open() {
        ASSERT_NO_FATAL_FAILURE(start());
        page = std::make_unique<ZoSDCardPlaybackView>();
        page->resize(800, 600);
        page->show();
        page->setDevice(&device);
    }
    // Opens the page and waits for the newest mark's first picture.
    void openAndPlay(int marks = 5) {
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(waitFor([&] { return page->timeLineView()->marks().size() == marks; }, kWait));
        ASSERT_TRUE(waitFor([&] { return firstPicture(); }, kWait));
    }
    bool firstPicture() {
        return !page->loadingView()->isLoading() && page->player()->input() &&
               page->backgroundLabel()->isHidden();
    }
    QString toastText() {
        ZoToastView *v = page->toast()->view();
        return v && v->isVisible() ? v->label()->text() : QString();
    }
    // The camera time of a local time (the camera runs an hour behind).
    QDateTime cameraTime(int local) { return QDateTime::fromSecsSinceEpoch(local - 3600); }
    size_t starts() { return playRequests(PLAYRECORD_CMD_START).size(); }

    std::unique_ptr<ZoSDCardPlaybackView> page;
    int t0 = 0, t1 = 0;
};

TEST_F(PageE2E, WithoutACardTheNoCardViewShowsAndNothingIsListed) {
    options.base.sdTotalMB = 0;
    ASSERT_NO_FATAL_FAILURE(open());
    QSignalSpy back(page.get(), &ZoSDCardPlaybackView::clickBackButton);
    ASSERT_TRUE(
        waitFor([&] { return page->noSdcardView() && page->noSdcardView()->isVisible(); }, kWait));
    ZoNoSdcardView *none = page->noSdcardView();
    EXPECT_EQ(none->geometry(), QRect(0, 64, 800, 536));
    EXPECT_EQ(none->messageLabel()->text(), QString("Please check the SD card"));
    EXPECT_EQ(none->backLabel()->text(), QString("Back to live view"));
    EXPECT_EQ(page->stateLabel()->text(), QString("No SD card"));
    EXPECT_EQ(received(IOTYPE_USER_IPCAM_DEVICEINFO_REQ).size(), 1u);
    EXPECT_TRUE(received(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB).empty());
    click(none->backLabel());
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(page->dateTimeTimer(), nullptr);
}

TEST_F(PageE2E, ListsTwoMonthsAndPlaysTheNewestMinuteToTheEnd) {
    ASSERT_NO_FATAL_FAILURE(openAndPlay());
    // The request: two calendar months in STimeDay, type 0x11, status 1.
    const auto lists = received(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB);
    ASSERT_EQ(lists.size(), 1u);
    const QByteArray p = lists[0].payload;
    ASSERT_EQ(p.size(), 24);
    QDateTime from, to;
    ZoSDCardEventList::requestRange(QDateTime::currentDateTime(), &from, &to);
    EXPECT_EQ(timeOf(p, 4), from);
    EXPECT_EQ(timeOf(p, 12), to);
    EXPECT_EQ(uint8_t(p[8]), uint8_t(from.date().dayOfWeek()));
    EXPECT_EQ(uint8_t(p[20]), 0x11);
    EXPECT_EQ(uint8_t(p[21]), 1);
    EXPECT_EQ(page->stateLabel()->text(), QString("Playback"));
    EXPECT_EQ(page->nameLabel()->text(), QString("Garden"));

    const QVector<ZoTimeLineMark> expected{
        {t0, 60}, {t0 + 60, 60}, {t0 + 120, 60}, {t1, 60}, {t1 + 60, 60}};
    EXPECT_TRUE(page->timeLineView()->marks() == expected);
    EXPECT_EQ(page->currentIndex(), 4);

    // The offset first, then the newest minute at the camera's time.
    const auto all = received();
    int offsetAt = -1, startAt = -1;
    for (int i = 0; i < int(all.size()); ++i) {
        if (all[i].type == IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ && offsetAt < 0)
            offsetAt = i;
        if (all[i].type == IOTYPE_USER_IPCAM_PLAYRECORD_REQ && startAt < 0)
            startAt = i;
    }
    ASSERT_GE(offsetAt, 0);
    EXPECT_GT(startAt, offsetAt);
    const auto s = playRequests(PLAYRECORD_CMD_START);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].time, cameraTime(t1 + 60));

    // The ruler follows the picture.
    ASSERT_TRUE(
        waitFor([&] { return page->timeLineView()->timeLineView()->value() > t1 + 60; }, kWait));
    // The camera's END moves on; after the last mark there is nothing more.
    ASSERT_TRUE(waitFor([&] { return DebugLines::contains("play ended do play next"); }, kWait));
    ASSERT_TRUE(waitFor([&] { return toastText() == "No more files"; }, kWait));
    EXPECT_EQ(starts(), 1u);

    // Two clicks on previous within 999 ms: one new start, of the mark before.
    page->timeLineView()->prevButton()->click();
    page->timeLineView()->prevButton()->click();
    ASSERT_TRUE(waitFor([&] { return starts() == 2; }, kWait));
    ASSERT_TRUE(waitFor([&] { return firstPicture(); }, kWait));
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(page->currentIndex(), 3);
    EXPECT_EQ(playRequests(PLAYRECORD_CMD_START)[1].time, cameraTime(t1));
}

TEST_F(PageE2E, CalendarDaysAskForTheirMonthsAndOkPlaysTheDay) {
    // One more recording 40 days back, in an earlier month.
    const QDate early = QDate::currentDate().addDays(-40);
    options.base.recordings.push_back({40, 9 * 60, 3});
    const int monthsBack = (QDate::currentDate().year() - early.year()) * 12 +
                           QDate::currentDate().month() - early.month();
    ASSERT_GE(monthsBack, 1);
    // In the month before, the first list holds it too.
    ASSERT_NO_FATAL_FAILURE(openAndPlay(monthsBack == 1 ? 8 : 5));

    bool checked = false;
    size_t startsBeforeOk = 0;
    QTimer::singleShot(0, [&] {
        ZoCalendarDialog *dialog = page->calendarDialog();
        ASSERT_TRUE(dialog && dialog->isVisible());
        // Whatever fails below, the dialog closes and the test goes on.
        struct Closer {
            ZoCalendarDialog *d;
            ~Closer() {
                if (d->isVisible())
                    d->reject();
            }
        } closer{dialog};
        ZoCalendarView *view = dialog->calendarView();
        // A day of the month asked for last: no new request.
        const QDate today = QDate::currentDate();
        for (int i = 0; i < ZoCalendarView::cellCount; ++i)
            if (view->cell(i)->date() == today)
                click(view->cell(i), QPointF(10, 10));
        EXPECT_TRUE(DebugLines::contains("no _requestFiles"));
        // The calendar button while the dialog is open does nothing.
        page->calendarButton()->click();
        EXPECT_FALSE(DebugLines::contains("Recursive call"));
        for (int m = 0; m < monthsBack; ++m)
            view->prevButton()->click();
        for (int i = 0; i < ZoCalendarView::cellCount; ++i)
            if (view->cell(i)->date() == early && view->cell(i)->isEnabled())
                click(view->cell(i), QPointF(10, 10));
        ASSERT_TRUE(waitFor(
            [&] {
                return received(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB).size() == 2 &&
                       page->timeLineView()->marks().size() == 3;
            },
            kWait));
        // The reply refreshes the open dialog.
        EXPECT_EQ(view->marks().size(), 3);
        // The reply starts its newest mark unless it came within 999 ms of
        // the last play; either way the next play waits out that window.
        QTest::qWait(1000);
        EXPECT_TRUE(view->cell(0)->isVisible());
        checked = true;
        startsBeforeOk = starts();
        dialog->okButton()->click();
    });
    page->calendarButton()->click();
    ASSERT_TRUE(checked);
    const auto lists = received(IOTYPE_USER_IPCAM_LISTEVENT_REQ_ZEB);
    ASSERT_EQ(lists.size(), 2u);
    QDateTime from, to;
    ZoSDCardEventList::requestRange(QDateTime(early, QTime(0, 0)), &from, &to);
    EXPECT_EQ(timeOf(lists[1].payload, 4), from);
    EXPECT_EQ(timeOf(lists[1].payload, 12), to);
    // OK plays the chosen day's first minute.
    const int e0 = secs(QDateTime(early, QTime(9, 0)));
    ASSERT_TRUE(waitFor([&] { return starts() == startsBeforeOk + 1; }, kWait));
    EXPECT_EQ(playRequests(PLAYRECORD_CMD_START).back().time, cameraTime(e0));
    EXPECT_EQ(page->currentIndex(), 0);
    EXPECT_EQ(page->calendarDialog()->date(), early);
}

TEST_F(PageE2E, LettingTheRulerGoInAGapPlaysTheNextMark) {
    ASSERT_NO_FATAL_FAILURE(openAndPlay());
    QTest::qWait(1000); // past the 999 ms of the first play
    ZoTimeLineView *ruler = page->timeLineView()->timeLineView();
    ruler->setValue(t0 + 3600);
    click(ruler, QPointF(50, 20));
    ASSERT_TRUE(waitFor([&] { return starts() == 2; }, kWait));
    EXPECT_EQ(playRequests(PLAYRECORD_CMD_START)[1].time, cameraTime(t1));
    EXPECT_EQ(page->currentIndex(), 3);
}

TEST_F(PageE2E, CaptureSavesOnlyAShownPictureAndLiveStopsThePlayback) {
    ASSERT_NO_FATAL_FAILURE(open());
    ZoFileUtils files;
    const QString folder = files.screenshotDir(device.deviceUid());
    // Before the first picture nothing happens.
    page->captureButton()->click();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(waitFor([&] { return page->timeLineView()->marks().size() == 5; }, kWait));
    ASSERT_TRUE(waitFor([&] { return firstPicture(); }, kWait));
    ASSERT_TRUE(
        waitFor([&] { return page->videoView()->saveSnapshot(dir.filePath("probe.jpg")); }, kWait));

    QString shownPath;
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *d = qobject_cast<ZoDirectoryDialog *>(modal)) {
            shownPath = d->path();
            d->reject();
        }
    });
    page->captureButton()->click();
    EXPECT_EQ(shownPath, folder);
    const QStringList shots = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(shots.size(), 1);
    EXPECT_TRUE(QRegExp("\\d{12}\\.jpg").exactMatch(shots[0])) << shots[0];

    QSignalSpy back(page.get(), &ZoSDCardPlaybackView::clickBackButton);
    page->liveButton()->click();
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(page->player()->input(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !playRequests(PLAYRECORD_CMD_STOP).empty(); }, kWait));
}

int threadCount() {
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

TEST_F(PageE2E, ReleasingThePageLeavesNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(openAndPlay());
    // A first play and stop, so the sound system's own threads exist in the
    // count taken before the next play.
    page->stop();
    const int idle = threadCount();
    QTest::qWait(1000);
    page->timeLineView()->prevButton()->click();
    ASSERT_TRUE(waitFor([&] { return starts() == 2 && firstPicture(); }, kWait));
    const int playing = threadCount();
    std::printf("threads: %d idle, %d playing\n", idle, playing);
    const int stopsBefore = int(playRequests(PLAYRECORD_CMD_STOP).size());
    // A list reply handed to the listeners just before the release, and a
    // device-information reply after it.
    const auto list = SMsgAVIoctrlListEventResp_ZEB::of({{uint32_t(t0 - 86400), 2}}).encode();
    ZoYELMResponse reply(int(IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB),
                         reinterpret_cast<const char *>(list.data()), int(list.size()));
    // From another thread, as the camera's receive thread hands it out.
    std::thread([&] { device.dispatchResponse(&reply); }).join();
    page->setDevice(nullptr);
    EXPECT_EQ(page->device(), nullptr);
    EXPECT_EQ(page->dateTimeTimer(), nullptr);
    EXPECT_EQ(page->player()->input(), nullptr);
    EXPECT_EQ(page->player()->decoder(), nullptr);
    EXPECT_EQ(page->player()->output(), nullptr);
    ASSERT_TRUE(waitFor([&] { return int(playRequests(PLAYRECORD_CMD_STOP).size()) > stopsBefore; },
                        kWait));
    EXPECT_TRUE(waitFor([&] { return threadCount() <= idle; }, kWait))
        << threadCount() << " threads, " << idle << " before the play, " << playing << " playing";

    DebugLines::take();
    const auto info = SMsgAVIoctrlDeviceInfoResp{}.encode();
    ZoYELMResponse infoReply(int(IOTYPE_USER_IPCAM_DEVICEINFO_RESP),
                             reinterpret_cast<const char *>(info.data()), int(info.size()));
    device.dispatchResponse(&infoReply);
    QTest::qWait(300);
    EXPECT_FALSE(DebugLines::contains("SMsgAVIoctrlDeviceInfoResp")) << "the page still listens";
    EXPECT_EQ(page->timeLineView()->marks().size(), 5);
    EXPECT_EQ(page->player()->input(), nullptr);
    EXPECT_EQ(starts(), 2u);
}

TEST_F(PageE2E, AnEventOfHugeLengthGivesBoundedMarks) {
    options.faults = {"huge-event", "event-count-lie"};
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(waitFor([&] { return page->timeLineView()->marks().size() > 5; }, kWait));
    QDateTime from, to;
    ZoSDCardEventList::requestRange(QDateTime::currentDateTime(), &from, &to);
    const qint64 minutes =
        (to.toSecsSinceEpoch() - from.toSecsSinceEpoch() + 2 * ZoSDCardEventList::marginSeconds) /
            60 +
        1;
    EXPECT_LE(page->marks().size(), minutes);
    EXPECT_LE(minutes, 64 * 1440);
    // The camera's other replies still come: the page plays.
    ASSERT_TRUE(waitFor([&] { return starts() >= 1; }, kWait));
}

} // namespace
