// The program's passes in this process: language restart, termination,
// sleep during a dialog, and a second copy.
#include "mainwindow_test_support.h"

#include "clicklabel.h"
#include "mainwindow.h"
#include "mainwindowui.h"
#include "zoapplication.h"
#include "zocamerasview.h"
#include "zoconfigure.h"
#include "zodevicemanager.h"
#include "zodevicesearchview.h"
#include "zolanguage.h"
#include "zomenuview.h"
#include "zoplatform.h"
#include "zoprogram.h"
#include "zoyelmdevice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

using namespace mwtest;

namespace {

MainWindow *currentWindow() {
    // Null while there is no main window, as between two passes, or if it is of another class.
    return qobject_cast<MainWindow *>(ZoApplication::instance()->mainWindow());
}

// Runs step on each new window of the passes, from a polling timer that
// lives as long as the returned object.
std::unique_ptr<QTimer> onEachWindow(std::function<void(MainWindow *, int)> step) {
    auto timer = std::make_unique<QTimer>();
    // The timer's handler outlives this function and holds copies of its captures, so what it has
    // to change between ticks sits behind shared pointers.
    auto last = std::make_shared<MainWindow *>(nullptr);
    auto count = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [=] {
        MainWindow *w = currentWindow();
        // A window is handed over once, and only when it is visible, so a step finds it already on
        // screen.
        if (!w || w == *last || !w->isVisible())
            return;
        *last = w;
        // The step gets 0 for the first window, 1 for the one after the first restart, and so on.
        step(w, (*count)++);
    });
    timer->start();
    return timer;
}

class ProgramTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // Points the runtime folder at one of the test's own, so whatever is put there stays apart
        // from the user's session.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        ZoConfigure().setBool("1.1.6", false);
    }
    QTemporaryDir runtime;
    // No connection is opened under this name, so the platform gets one that is not connected. The
    // tests do not depend on the desktop's buses and call suspend() and endSession() themselves.
    QDBusConnection none{"none"};
};

TEST_F(ProgramTest, LanguageRestartKeepsTheCamerasThenSigtermQuits) {
    online::TestCamera &camera = startCamera();
    ZoPlatform platform(none, none);
    QString firstTitle, secondTitle;
    // Stays -1 if the second window never comes, which then fails the check below.
    int sessionsBefore = -1;
    // Has to be set up before run(), which returns only when the program ends, and be kept in a
    // variable: dropping the pointer would stop the timer.
    auto watch = onEachWindow([&](MainWindow *w, int n) {
        if (n == 0) {
            firstTitle = w->windowUi()->camerasView->viewUi()->title->text();
            // Added in the first window, then the language changes.
            QTimer::singleShot(0, [&camera, w] {
                QLineEdit *field = w->windowUi()->searchView->viewUi()->codeField;
                field->setText(codeFor(camera.uid()));
                // The key click returns only after the add has ended, so the language signal below
                // finds the camera already in the manager.
                QTest::keyClick(field, Qt::Key_Return);
                emit w->windowUi()->menuView->clickLanguage("chinese");
            });
            return;
        }
        secondTitle = w->windowUi()->camerasView->viewUi()->title->text();
        // Read while the second window is up, so it counts what the restart did, apart from what
        // happens at the end.
        sessionsBefore = camera.sessionsAccepted();
        shot(w, "window_chinese");
        // The signal goes to the test process itself, so the program must have a handler in place;
        // by default SIGTERM would kill the test run.
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    });
    const int rc = ZoProgram::run(*ZoApplication::instance(), platform);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(firstTitle, "All cameras");
    EXPECT_EQ(ZoLanguage::language(), "chinese");
    EXPECT_EQ(ZoConfigure().stringValue("language", ""), "chinese");
    EXPECT_NE(secondTitle, firstTitle);
    // The language is still Chinese here, so translate gives the Chinese title to compare with.
    EXPECT_EQ(secondTitle, ZoLanguage::translate("all_cameras"));
    // The restart kept the camera's one session; the end closed it.
    EXPECT_EQ(sessionsBefore, 1);
    EXPECT_EQ(camera.sessionsAccepted(), 1);
    EXPECT_TRUE(online::TestCamera::waitUntil([&] { return camera.openSessions() == 0; }, 3000));
    // run() takes the device manager down before it returns.
    EXPECT_EQ(ZoDeviceManager::instance(), nullptr);
    // The guard is free again.
    ZoPlatform next(none, none);
    EXPECT_TRUE(next.acquireSingleInstance());
    // The choice was stored and is also process-wide, so both are put back for the tests that
    // follow.
    ZoConfigure().remove("language");
    ZoLanguage::setLanguage("english");
}

TEST_F(ProgramTest, TenLanguageSwitchesKeepSessionsAndListeners) {
    online::TestCamera &camera = startCamera();
    ZoPlatform platform(none, none);
    const QString uid = QString::fromStdString(camera.uid());
    // -1 stands for a device that is not there, which sets it apart from a device without
    // listeners.
    auto listeners = [&] {
        auto *d = static_cast<ZoYELMDevice *>(ZoDeviceManager::instance()->findDevice(uid));
        return d ? d->listenerCount() : -1;
    };
    int first = -1, last = -1;
    QString lastLanguage;
    auto watch = onEachWindow([&](MainWindow *w, int n) {
        // Runs after the step has returned, hence w and n are captured by value: they are
        // parameters of a call that is over by then.
        QTimer::singleShot(0, [&, w, n] {
            ZoDeviceManager *m = ZoDeviceManager::instance();
            if (n == 0) {
                QLineEdit *field = w->windowUi()->searchView->viewUi()->codeField;
                field->setText(codeFor(camera.uid()));
                QTest::keyClick(field, Qt::Key_Return);
            }
            ASSERT_FALSE(m->groups().isEmpty());
            // The camera plays in the grid in every window.
            w->openEntry(m->groups()[0]);
            // The count is taken in the second window, after one restart, and again in window 11,
            // ten restarts later. Listeners left behind by discarded windows would make the second
            // number larger.
            if (n == 1)
                first = listeners();
            if (n == 11) {
                last = listeners();
                lastLanguage = ZoLanguage::language();
                platform.endSession();
                return;
            }
            // Even windows switch to Chinese, odd ones to English. The last switch, in window 10,
            // is to Chinese, so window 11 must report "chinese".
            emit w->windowUi()->menuView->clickLanguage(n % 2 ? "english" : "chinese");
        });
    });
    EXPECT_EQ(ZoProgram::run(*ZoApplication::instance(), platform), 0);
    EXPECT_GT(first, 0);
    EXPECT_EQ(last, first);
    EXPECT_EQ(lastLanguage, "chinese");
    // One session and one login over all the windows: the restarts never connected the camera
    // anew.
    EXPECT_EQ(camera.sessionsAccepted(), 1);
    EXPECT_EQ(camera.loginsAnswered(), 1);
    ZoConfigure().remove("language");
    ZoLanguage::setLanguage("english");
}

TEST_F(ProgramTest, SleepDuringTheAddDialogWaitsForIt) {
    online::TestCamera &camera = startCamera();
    // Without an answer to its login the add cannot end, which keeps the dialog open long enough
    // for the suspend.
    camera.answerLogin = false;
    ZoPlatform platform(none, none);
    int windows = 0;
    bool addedBeforeRestart = false;
    auto watch = onEachWindow([&](MainWindow *w, int n) {
        windows = n + 1;
        if (n == 0) {
            QTimer::singleShot(0, [&, w] {
                auto *poll = new QTimer();
                poll->setInterval(10);
                // Started before the key click below, because that call is stuck in the dialog's
                // own event loop until the add ends. This timer fires inside that loop.
                QObject::connect(poll, &QTimer::timeout, [&, poll] {
                    QWidget *m = QApplication::activeModalWidget();
                    if (!m || m->objectName() != "addDialog")
                        return;
                    poll->stop();
                    poll->deleteLater();
                    // Comes while the dialog is still open, so the restart has to wait: the first
                    // window is in the middle of the add.
                    platform.suspend();
                    // The camera answers after the notice: the add ends
                    // first, then the restart comes.
                    camera.answerLogin = true;
                });
                poll->start();
                QLineEdit *field = w->windowUi()->searchView->viewUi()->codeField;
                field->setText(codeFor(camera.uid()));
                QTest::keyClick(field, Qt::Key_Return);
                // Reached when the dialog has closed. One group here means that the add finished
                // while the restart was still waiting.
                addedBeforeRestart = ZoDeviceManager::instance()->groups().size() == 1;
            });
            return;
        }
        // Waking up changes nothing; the session's end quits.
        QTimer::singleShot(0, [&] { platform.endSession(); });
    });
    EXPECT_EQ(ZoProgram::run(*ZoApplication::instance(), platform), 0);
    EXPECT_TRUE(addedBeforeRestart);
    // One restart and no more: the window that was asleep, then the one that followed it.
    EXPECT_EQ(windows, 2);
}

TEST_F(ProgramTest, SecondCopyWarnsAndLoadsNothing) {
    online::TestCamera &camera = startCamera();
    ZoPlatform first(none, none);
    // Both platforms live in this process, so the guard has to refuse a second holder even there.
    ASSERT_TRUE(first.acquireSingleInstance());
    // A stored camera the second copy must not connect.
    {
        auto *device = new ZoYELMDevice(codeFor(camera.uid()));
        device->setName("Stored");
        // Saving and then deleting the object leaves the camera in the settings only. A program
        // that got past the guard would load it and connect.
        device->save();
        delete device;
    }
    // Removes the manager of the set-up, so a manager found after run() could only have been made
    // by it.
    ZoDeviceManager::destroyInstance();
    bool warned = false;
    auto *poll = new QTimer();
    poll->setInterval(10);
    // run() is held up by the modal warning, so a timer started beforehand has to read and close
    // the box.
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        warned = box->text() == ZoLanguage::translate("program_already_running");
        shot(box, "second_copy");
        box->accept();
    });
    poll->start();
    ZoPlatform second(none, none);
    EXPECT_EQ(ZoProgram::run(*ZoApplication::instance(), second), -1);
    EXPECT_TRUE(warned);
    // The second copy gives up before it makes a manager, so the stored camera sees no session.
    EXPECT_EQ(ZoDeviceManager::instance(), nullptr);
    EXPECT_EQ(camera.sessionsAccepted(), 0);
}

// A stored language counts only if it is one the program knows. Otherwise the system's decides:
// "klingon" with zh_CN gives Chinese, as do both Chinese locales with nothing stored, and de_DE
// falls back to English.
TEST(ProgramLanguage, StoredOrSystem) {
    struct Case {
        const char *stored, *system, *chosen;
    } cases[] = {
        {"english", "zh_CN", "english"},    {"chinese", "en_US", "chinese"},
        {"", "zh_CN", "chinese"},           {"", "zh_TW", "chinese"},
        {"", "de_DE", "english"},           {"klingon", "zh_CN", "chinese"},
        {"../english", "en_US", "english"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZoProgram::chooseLanguage(c.stored, c.system), c.chosen) << c.stored << c.system;
}

} // namespace
