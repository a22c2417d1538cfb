// Figures of the main window's flows, printed as "figure: ..." lines.
#include "mainwindow_test_support.h"

#include "clicklabel.h"
#include "mainwindow.h"
#include "mainwindowui.h"
#include "zoappcanceldialog.h"
#include "zoapplication.h"
#include "zocamerasview.h"
#include "zoconfigure.h"
#include "zodevicemanager.h"
#include "zodevicesearchview.h"
#include "zodevicespreview.h"
#include "zomenuview.h"
#include "zoplatform.h"
#include "zoprogram.h"
#include "zoyelmdevice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "mainwindow_fleet.h"

#include <cstdio>
#include <memory>

using namespace mwtest;

namespace {

// Only the value 1 counts: unset or non-numeric text reads as 0 and gives the short run.
bool full() {
    return qEnvironmentVariableIntValue("QUORRAL_BENCH_FULL") == 1;
}

// The longest gap between two beats of a 5 ms timer on the GUI thread.
class Heartbeat {
public:
    Heartbeat() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // The 5 ms interval is part of the figure: beats at 5, 10 and 52 ms give 42, and an
            // idle thread shows about 5.
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
    double longestMs() const { return longest / 1e6; }

private:
    QTimer timer;
    QElapsedTimer clock;
    // Negative until the first beat, which only sets the starting point.
    qint64 last = -1;
    qint64 longest = 0;
};

class MainWindowBench : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        ZoConfigure().setBool("1.1.6", false);
    }
    void TearDown() override {
        // Deleted before the base class takes down what it set up. A test that opened no window
        // leaves null here, which delete ignores.
        delete window;
        ManagerTest::TearDown();
        if (fleet)
            fleet->stop();
    }
    // Simulated cameras that stream pictures, on the test's relay.
    void startFleet(int n, int first) {
        mwtest::startFleet(fleetOptions(n, "BENCHCAM", first, 320, 180), fleet);
    }
    QString fleetCode(int i) { return codeFor(fleet->camera(i).config().uid); }

    // The first n cameras of the one fleet: its cameras stay up between
    // rounds, the camera files of the round before go.
    void storeFleetCameras(int n) {
        // The fleet is made once, at the size of the largest round, so fleetCode() stays in range:
        // in a full run 32 cameras serve the rounds of 4, 16 and 32.
        if (!fleet)
            startFleet(full() ? 32 : 4, 100);
        QStringList codes;
        for (int i = 0; i < n; ++i)
            codes << fleetCode(i);
        storeCameras(codes);
    }
    bool allOnline() {
        for (ZoDevice *d : ZoDeviceManager::instance()->devices())
            if (!d->isOnline())
                return false;
        // An empty list passes the loop but doesn't count as online, so a wait can't end before
        // there are devices.
        return !ZoDeviceManager::instance()->devices().isEmpty();
    }
    void openWindow() {
        window = new MainWindow();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    MainWindow *window = nullptr;
    std::unique_ptr<camsim::Fleet> fleet;
};

TEST_F(MainWindowBench, StartGroupClickAndExit) {
    const int counts[] = {4, 16, 32};
    for (int n : counts) {
        if (!full() && n > 4)
            break;
        if (window) {
            delete window;
            window = nullptr;
        }
        cameras.clear();
        storeFleetCameras(n);
        QElapsedTimer t;
        t.start();
        // The camera files are stored by now. Making the manager is inside the timed span, as is
        // the wait for exposure in openWindow().
        ZoDeviceManager::createInstance(devicesDir());
        openWindow();
        const qint64 toWindow = t.elapsed();
        ASSERT_TRUE(waitFor([&] { return allOnline(); }, 30000));
        std::printf(
            "figure: %d stored cameras: window after %lld ms, all connected after %lld ms\n", n,
            toWindow, t.elapsed());

        // The group row: the grid and its mosaic are made on the GUI thread.
        ZoDeviceGroup *group = ZoDeviceManager::instance()->groups()[0];
        bool pictured = false;
        QObject::connect(window->windowUi()->preview, &ZoDevicesPreview::deviceGroupThumbUpdate,
                         [&] { pictured = true; });
        // Read again right after openEntry() returns, so the wait for a picture is left out of the
        // click's figure.
        t.restart();
        window->openEntry(group);
        std::printf("figure: group row click with %d tiles: %lld ms on the GUI thread\n",
                    int(group->devices().size()), t.elapsed());
        // The tiles play once one has a picture.
        EXPECT_TRUE(waitFor([&] { return pictured; }, 10000));

        Heartbeat beat;
        t.restart();
        window->shutdown();
        {
            // The inner block destroys the dialog before the clock is read, so its teardown is in
            // the figure.
            ZoAppCancelDialog dialog(window);
            dialog.execUntilEnded();
        }
        std::printf("figure: exit with %d connected cameras and %d tiles: %lld ms, longest "
                    "GUI stall %.1f ms\n",
                    n, int(group->devices().size()), t.elapsed(), beat.longestMs());
        ZoDeviceManager::destroyInstance();
    }
}

TEST_F(MainWindowBench, AddAndRemove) {
    openWindow();
    startFleet(1, 900);
    QLineEdit *field = window->windowUi()->searchView->viewUi()->codeField;
    bool thumb = false;
    QObject::connect(window->windowUi()->preview, &ZoDevicesPreview::deviceGroupThumbUpdate,
                     [&] { thumb = true; });
    QElapsedTimer t;
    t.start();
    double addStall = 0;
    {
        Heartbeat beat;
        field->setText(fleetCode(0));
        QTest::keyClick(field, Qt::Key_Return);
        addStall = beat.longestMs();
    }
    // The row must be there as soon as the key click returns; this is what lets toRow stand for
    // the time to the row.
    ASSERT_EQ(window->windowUi()->camerasView->shownGroups().size(), 1);
    const qint64 toRow = t.elapsed();
    window->openEntry(ZoDeviceManager::instance()->groups()[0]);
    // A missing picture is no failure here: the line is still printed, marked "(no picture)", and
    // its last time is then about the 10 s limit.
    const bool pictured = waitFor([&] { return thumb; }, 10000);
    std::printf("figure: code to its row %lld ms (longest GUI stall %.1f ms), to the first "
                "picture %lld ms%s\n",
                toRow, addStall, t.elapsed(), pictured ? "" : " (no picture)");

    // Removal of the playing camera.
    ZoDeviceGroup *entry = ZoDeviceManager::instance()->groups()[0];
    // The confirmation and the menu are answered from timers, started beforehand because the calls
    // that show them may not return until they are closed.
    auto *poll = new QTimer();
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        auto *w = QApplication::activeModalWidget();
        if (w && w->objectName() == "removeConfirm") {
            // Stopped before accept() so that it can't answer twice; deleteLater() because the
            // timer's own slot is still running.
            poll->stop();
            poll->deleteLater();
            qobject_cast<QDialog *>(w)->accept();
        }
    });
    poll->start();
    auto *menuPoll = new QTimer();
    menuPoll->setInterval(5);
    QObject::connect(menuPoll, &QTimer::timeout, [this, menuPoll] {
        QMenu *menu = window->groupMenu();
        if (!menu || !menu->isVisible())
            return;
        menuPoll->stop();
        menuPoll->deleteLater();
        // The action is looked up while the menu is open but triggered after it closes, so the
        // removal runs with the popup gone.
        QAction *remove = menu->findChild<QAction *>("removeAction");
        menu->close();
        remove->trigger();
    });
    menuPoll->start();
    Heartbeat beat;
    t.restart();
    window->showDeviceGroupMenu(entry, QPoint(500, 400));
    std::printf("figure: remove of a playing camera %lld ms, longest GUI stall %.1f ms\n",
                t.elapsed(), beat.longestMs());
}

TEST_F(MainWindowBench, LanguageRestart) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QDBusConnection none("none");
    ZoPlatform platform(none, none);
    QElapsedTimer t;
    qint64 restart = -1;
    QMainWindow *first = nullptr;
    QTimer poll;
    poll.setInterval(2);
    // Works in two steps: the first visible main window starts the clock and gets the language
    // click, then a different visible window stops the clock and ends the session. The check for a
    // negative restart lets the second step happen once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMainWindow *w = ZoApplication::instance()->mainWindow();
        if (!w || !w->isVisible())
            return;
        if (!first) {
            first = w;
            t.start();
            auto *mw = qobject_cast<MainWindow *>(w);
            emit mw->windowUi()->menuView->clickLanguage("chinese");
        } else if (w != first && restart < 0) {
            restart = t.elapsed();
            platform.endSession();
        }
    });
    poll.start();
    // The poll has to be running already, since it is what ends the session. The figure stays -1
    // if no second window was seen.
    EXPECT_EQ(ZoProgram::run(*ZoApplication::instance(), platform), 0);
    std::printf("figure: language restart to the new window shown: %lld ms\n", restart);
    // Keeps the language chosen here from staying in the stored settings.
    ZoConfigure().remove("language");
}

} // namespace
