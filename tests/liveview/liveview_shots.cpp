// Screenshots of the SD-card page for a person to look at (not a test):
//   scripts/test-env.sh build/bin/liveview_shots OUTDIR
// The page playing a simulated camera's recordings at zoom levels 0 and 4,
// the loading square, the calendar with dots, ring and disc, and the
// no-card view.
#include "fleet.h"
#include "liveview_app.h"
#include "relay_fixture.h"
#include "zoapplication.h"
#include "zocalendardayview.h"
#include "zocalendardialog.h"
#include "zocalendarview.h"
#include "zolanguage.h"
#include "zoloadingview.h"
#include "zonosdcardview.h"
#include "zosdcardplaybackview.h"
#include "zotimelineview.h"
#include "zovideotimelineview.h"
#include "zowidgetutils.h"
#include "zoyelmdevice.h"
#include "zoyelmplayer.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

// Waits until done() holds or the time is up, and returns false in the second case. The condition
// is tested first, so one that already holds returns without handling events. qWait runs the event
// loop between tests, without which the widgets and the player could not make progress. The calls
// in main ignore the result, so after a timeout the picture is still taken and shows the state
// reached.
bool pump(const std::function<bool()> &done, int msec) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void save(QWidget *w, const QString &dir, const char *name) {
    // The video view draws with OpenGL: a window is taken as the screen
    // shows it.
    const QImage shot =
        w->isWindow() ? w->screen()->grabWindow(w->winId()).toImage() : w->grab().toImage();
    const QString path = QString("%1/%2.png").arg(dir, name);
    // A failed save is only printed; the run goes on with the next picture and the exit code does
    // not change.
    std::printf("%s %s\n", shot.save(path) ? "saved" : "FAILED", qPrintable(path));
}

// The card size is the one setting that differs between the two rounds in main; 0 leads to the
// no-card view.
camsim::Options cameraOptions(const std::string &server, uint32_t sdTotal) {
    camsim::Options o;
    o.count = 1;
    o.commands = false;
    o.server = server;
    o.names = {"Garden"};
    o.video.width = 640;
    o.video.height = 360;
    o.base.sdTotalMB = sdTotal;
    o.base.recordDays = {1, 2};
    o.base.recordEveryMinutes = 30;
    o.base.recordMinutes = 10;
    o.base.recordings = {{1, 23 * 60, 20}, {6, 9 * 60, 30}, {12, 14 * 60, 5}};
    return o;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: liveview_shots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Set before the application object exists, because Qt reads it at start-up. A factor of 1
    // keeps picture sizes the same on scaled screens.
    qputenv("QT_SCALE_FACTOR", "1");
    // Gives the run an empty data folder of its own, so the user's settings there neither show in
    // the pictures nor get changed. It is deleted when main returns, after the application object
    // declared below it is gone.
    QTemporaryDir profile;
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile.path()));
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ZoApplication app(argc, argv);
    liveviewtest::useProgramLook(QUORRAL_LANGUAGE_DIR);

    // Declared outside the loop, so one relay serves both rounds and outlives each fleet that uses
    // its address.
    vexolink::test::RelayFixture relay;
    if (!relay.ok())
        return 1;
    for (uint32_t total : {30000u, 0u}) {
        camsim::Fleet fleet(cameraOptions(relay.address(), total));
        std::string error;
        if (!fleet.start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        {
            // The extra block ends the page and then the camera before the fleet is stopped. The
            // page is declared after the camera and so is destroyed first.
            ZoYELMDevice camera;
            camera.setUid(QString::fromStdString(fleet.camera(0).config().uid));
            camera.setPassword(QString::fromStdString(fleet.camera(0).config().password));
            camera.setName("Garden");
            if (camera.init() != 0)
                return 1;
            ZoSDCardPlaybackView page;
            page.resize(960, 640);
            page.show();
            page.setDevice(&camera);
            if (total == 0) {
                pump([&] { return page.noSdcardView() && page.noSdcardView()->isVisible(); },
                     10000);
                QTest::qWait(300);
                save(&page, out, "nocard");
            } else {
                // Waits for a short-lived state, the loading square visible while the player
                // already has its input. The next wait is for the same input with the square gone.
                pump([&] { return page.loadingView()->isLoading() && page.player()->input(); },
                     10000);
                save(&page, out, "loading");
                pump([&] { return !page.loadingView()->isLoading() && page.player()->input(); },
                     15000);
                // Extra time after loading ends, so that the picture shows running video.
                QTest::qWait(1500);
                page.timeLineView()->setLevel(0);
                QTest::qWait(200);
                save(&page, out, "playing_level0");
                page.timeLineView()->setLevel(4);
                QTest::qWait(200);
                save(&page, out, "playing_level4");
                save(page.stateLabel(), out, "state_badge");
                // Set up before the click, so that it also runs if the click does not return until
                // the dialog is closed. The reject at its end closes the dialog again.
                QTimer::singleShot(300, [&] {
                    ZoCalendarDialog *d = page.calendarDialog();
                    ZoCalendarView *v = d->calendarView();
                    // Select a day with recordings for the disc.
                    const QDate day = QDate::currentDate().addDays(-1);
                    // Clicks the enabled cell with that date and stops. If none matches, nothing
                    // is selected and the calendar is saved as it is.
                    for (int i = 0; i < ZoCalendarView::cellCount; ++i)
                        if (v->cell(i)->date() == day && v->cell(i)->isEnabled()) {
                            QTest::mouseClick(v->cell(i), Qt::LeftButton);
                            break;
                        }
                    QTest::qWait(300);
                    save(d, out, "calendar");
                    d->reject();
                });
                page.calendarButton()->click();
            }
            // The page lets go of the camera before the camera is shut down.
            page.setDevice(nullptr);
            camera.uninit();
        }
        fleet.stop();
    }
    return 0;
}
