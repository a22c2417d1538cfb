// Exit with many connected cameras and a full grid playing, on the test
// display, against simulated cameras on loopback.
#include "mainwindow_test_support.h"

#include "mainwindow.h"
#include "mainwindowui.h"
#include "zoconfigure.h"
#include "zodevice.h"
#include "zodevicemanager.h"
#include "zodeviceplayerview.h"
#include "zodevicespreview.h"
#include "zodevicespreviewui.h"

#include "mainwindow_fleet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace mwtest;

namespace {

class ExitTest : public ManagerTest {
protected:
    void TearDown() override {
        delete window;
        ManagerTest::TearDown();
        if (fleet)
            fleet->stop();
    }
    // A fleet of its own for each round: the one before is stopped first.
    void startRoundFleet(int n, int firstNumber) {
        if (fleet)
            fleet->stop();
        startFleet(fleetOptions(n, "MWEXIT", firstNumber, 160, 90), fleet);
    }
    int openSessions() {
        int n = 0;
        for (size_t i = 0; i < fleet->size(); ++i)
            n += fleet->camera(i).sessionCount();
        return n;
    }
    bool allOnline() {
        const QVector<ZoDevice *> &devices = ZoDeviceManager::instance()->devices();
        for (ZoDevice *d : devices)
            if (!d->isOnline())
                return false;
        return !devices.isEmpty();
    }
    MainWindow *window = nullptr;
    std::unique_ptr<camsim::Fleet> fleet;
};

// Rounds of 16 and 32 cameras, each with its own fleet (the second started
// after the first stopped): all connect, 16 tiles play, and a confirmed
// exit ends the loop with 0 with every session closed at the cameras.
TEST_F(ExitTest, ManyConnectedCamerasAndSixteenPlayingTiles) {
    ZoConfigure().setBool("1.1.6", false);
    int round = 0;
    for (int n : {16, 32}) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(startRoundFleet(n, ++round * 100));
        QStringList codes;
        for (int i = 0; i < n; ++i)
            codes << codeFor(fleet->camera(i).config().uid);
        delete window;
        window = nullptr;
        storeCameras(codes);
        ZoDeviceManager::createInstance(devicesDir());
        window = new MainWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(waitFor([&] { return allOnline(); }, 30000));
        ASSERT_EQ(ZoDeviceManager::instance()->devices().size(), n);

        ZoDeviceGroup *group = ZoDeviceManager::instance()->groups()[0];
        ASSERT_EQ(group->devices().size(), 16);
        ZoDevicesPreview *preview = window->windowUi()->preview;
        QSet<ZoDevicePlayerView *> playing;
        for (ZoDevicePlayerView *tile : preview->ui()->tiles)
            QObject::connect(tile, &ZoDevicePlayerView::playerViewThumbUpdate, window,
                             [&playing](ZoDevicePlayerView *t) { playing.insert(t); });
        window->openEntry(group);
        EXPECT_TRUE(waitFor([&] { return playing.size() == 16; }, 20000)) << playing.size();
        ASSERT_GT(openSessions(), 0);

        QTimer::singleShot(0, [&] {
            answerWhenUp("closeConfirm", true);
            window->windowUi()->closeButton->click();
        });
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(QApplication::exec(), 0);
        std::printf("figure: exit with %d connected cameras and 16 playing tiles: %lld ms\n", n,
                    took.elapsed());
        EXPECT_TRUE(ZoDeviceManager::instance()->devices().isEmpty());
        EXPECT_TRUE(waitFor([&] { return openSessions() == 0; }, 5000)) << openSessions();
    }
}

} // namespace
