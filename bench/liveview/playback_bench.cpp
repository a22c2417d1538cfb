// playback_bench [--short]
// The SD-card page with two months of continuous recording (one event a day
// of 1440 minutes, about 89,000 one-minute marks): the time from the event
// list reply to the repainted ruler, split between the camera's receive
// thread and the GUI thread, and the memory the list takes; the ruler's
// paint time at each zoom level; the calendar's refill; then against a
// simulated camera through a relay on loopback: next and previous (the
// playback stop handshake blocks the GUI thread), a click to the next
// mark's first picture, and the CPU while paused. Prints its figures.
#include "fleet.h"
#include "relay_fixture.h"
#include "zoapplication.h"
#include "zocalendardialog.h"
#include "zoctrlmsg.h"
#include "zoloadingview.h"
#include "zopushbutton.h"
#include "zosdcardplaybackview.h"
#include "zotimelineview.h"
#include "zovideotimelineview.h"
#include "zoyelmdevice.h"
#include "zoyelmplayer.h"
#include "zoyelmrequest.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double cpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t heapBytes() {
    return mallinfo2().uordblks;
}

bool pump(const std::function<bool()> &done, int msec) {
    const auto until = Clock::now() + std::chrono::milliseconds(msec);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One event a day, 1440 minutes each, from the first day of last month.
zoctrl::Bytes continuousReply(int days) {
    std::vector<zoctrl::SAvEvent_ZEB> events;
    const QDate today = QDate::currentDate();
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
    for (int d = 0; d < days; ++d)
        events.push_back(
            {uint32_t(QDateTime(first.addDays(d), QTime(0, 0)).toSecsSinceEpoch()), 1440});
    return zoctrl::SMsgAVIoctrlListEventResp_ZEB::of(events).encode();
}

void listFigures(bool brief) {
    std::printf("== event list to ruler (receive thread | GUI thread)\n");
    ZoYELMDevice camera; // not connected: requests only queue
    camera.setName("bench");
    ZoSDCardPlaybackView page;
    page.resize(900, 600);
    page.show();
    page.setDevice(&camera);
    pump([] { return false; }, 50);
    // Every day of this month and the month before: the range a request asks for.
    const QDate today = QDate::currentDate();
    const QDate first(today.year(), today.month(), 1);
    const int days = first.addMonths(-1).daysTo(first.addMonths(1));
    const zoctrl::Bytes reply = continuousReply(days);
    ZoYELMResponse response(int(zoctrl::IOTYPE_USER_IPCAM_LISTEVENT_RESP_ZEB),
                            reinterpret_cast<const char *>(reply.data()), int(reply.size()));
    const int rounds = brief ? 2 : 6;
    for (int r = 0; r < rounds; ++r) {
        const size_t heapBefore = heapBytes();
        Clock::duration recv{};
        std::thread receiver([&] {
            const auto t = Clock::now();
            camera.dispatchResponse(&response);
            recv = Clock::now() - t;
        });
        receiver.join();
        const size_t heapAfterList = heapBytes();
        const auto t = Clock::now();
        QCoreApplication::processEvents(); // _doUpdateMarks: ruler, calendar, play
        page.timeLineView()->timeLineView()->repaint();
        const auto gui = Clock::now() - t;
        // Signed: from the second round on, the old lists are freed as the
        // new ones come.
        const double list = double(heapAfterList) - double(heapBefore);
        const double all = double(heapBytes()) - double(heapBefore);
        std::printf("round %d: %d marks, receive %.1f ms, GUI %.1f ms, heap change %.1f MB "
                    "(%.0f bytes a mark) after the list, %.1f MB after the GUI's copies\n",
                    r, page.marks().size(), ms(recv), ms(gui), list / 1e6,
                    list / std::max(1, page.marks().size()), all / 1e6);
        if (r == 0) {
            // The calendar exists from its first use on; later rounds pay for it.
            page.calendarButton()->setEnabled(false);
            ZoCalendarDialog *dialog = new ZoCalendarDialog(&page);
            const auto c = Clock::now();
            dialog->setMarks(page.marks());
            std::printf("calendar refill with the list: %.1f ms\n", ms(Clock::now() - c));
            delete dialog;
        }
    }

    std::printf("== ruler paint, 520 x 40, full list\n");
    ZoTimeLineView ruler;
    ruler.resize(520, 40);
    QImage image(520, 40, QImage::Format_ARGB32_Premultiplied);
    ruler.setMarks(page.marks());
    ruler.setValue(int(QDateTime::currentSecsSinceEpoch()) - 86400 * 10);
    const int paints = brief ? 10 : 200;
    for (int level = 0; level < ZoVideoTimeLineView::levelCount; ++level) {
        ruler.setSecondsPerTick(ZoVideoTimeLineView::secondsPerLabel(level) / 5);
        ruler.render(&image);
        const auto t = Clock::now();
        for (int i = 0; i < paints; ++i)
            ruler.render(&image);
        std::printf("level %d: %.3f ms a paint\n", level, ms(Clock::now() - t) / paints);
    }
    page.setDevice(nullptr);
}

void cameraFigures(bool brief) {
    std::printf("== against a simulated camera\n");
    vexolink::test::RelayFixture relay;
    if (!relay.ok()) {
        std::printf("no relay\n");
        return;
    }
    camsim::Options options;
    options.count = 1;
    options.commands = false;
    options.server = relay.address();
    options.video.width = 640;
    options.video.height = 360;
    options.base.recordDays = {};
    options.base.recordings = {{1, 600, 10}};
    camsim::Fleet fleet(options);
    std::string error;
    if (!fleet.start(&error)) {
        std::printf("camera: %s\n", error.c_str());
        return;
    }
    {
        ZoYELMDevice camera;
        camera.setUid(QString::fromStdString(fleet.camera(0).config().uid));
        camera.setPassword(QString::fromStdString(fleet.camera(0).config().password));
        camera.setName("bench");
        if (camera.init() != 0) {
            std::printf("no connection\n");
            fleet.stop();
            return;
        }
        ZoSDCardPlaybackView page;
        page.resize(900, 600);
        page.show();
        auto shown = [&] {
            return page.player()->input() && !page.loadingView()->isLoading() &&
                   page.timeLineView()->marks().size() == 10;
        };
        const auto opened = Clock::now();
        page.setDevice(&camera);
        if (!pump(shown, 20000)) {
            std::printf("no first picture\n");
        } else {
            std::printf("open to first picture of the newest mark: %.0f ms\n",
                        ms(Clock::now() - opened));
            const int steps = brief ? 1 : 5;
            for (int i = 0; i < steps; ++i) {
                pump([] { return false; }, 1000); // past the 999 ms window
                QPushButton *button = page.timeLineView()->prevButton();
                const auto t = Clock::now();
                button->click();
                const auto blocked = Clock::now() - t;
                pump([&] { return shown(); }, 20000);
                std::printf("previous: GUI blocked %.0f ms, click to first picture %.0f ms\n",
                            ms(blocked), ms(Clock::now() - t));
            }
            pump([] { return false; }, 1000);
            const auto t = Clock::now();
            page.timeLineView()->nextButton()->click();
            const auto blocked = Clock::now() - t;
            pump([&] { return shown(); }, 20000);
            std::printf("next: GUI blocked %.0f ms, click to first picture %.0f ms\n", ms(blocked),
                        ms(Clock::now() - t));

            page.timeLineView()->playButton()->click(); // pause
            pump([] { return false; }, 300);
            const double cpu0 = cpuSeconds();
            const auto w0 = Clock::now();
            pump([] { return false; }, brief ? 1000 : 5000);
            const double wall = ms(Clock::now() - w0) / 1000.0;
            std::printf("paused: %.1f%% of one core\n", 100.0 * (cpuSeconds() - cpu0) / wall);
        }
        page.setDevice(nullptr);
        camera.uninit();
    }
    fleet.stop();
}

} // namespace

int main(int argc, char **argv) {
    bool brief = false;
    for (int i = 1; i < argc; ++i)
        brief = brief || std::strcmp(argv[i], "--short") == 0;
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile;
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile.path()));
    ZoApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    listFigures(brief);
    cameraFigures(brief);
    return 0;
}
