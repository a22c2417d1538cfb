// The main window on a 1920 x 1080 display, with cameras on loopback.
#include "mainwindow_test_support.h"

#include "mainwindow.h"
#include "mainwindowui.h"
#include "zoapplication.h"
#include "zobaseadapter.h"
#include "zocamerasview.h"
#include "zoconfigure.h"
#include "zodevice.h"
#include "zodevicemanager.h"
#include "zodeviceplayerview.h"
#include "zodevicesearchview.h"
#include "zodevicespreview.h"
#include "zodevicespreviewui.h"
#include "zofileutils.h"
#include "zoguideview.h"
#include "zoinputdialog.h"
#include "zolanguage.h"
#include "zolistview.h"
#include "zomenulabel.h"
#include "zomenuview.h"
#include "zomessagedialog.h"
#include "zomodalwork.h"
#include "zopushbutton.h"
#include "zosdcardplaybackview.h"
#include "zotitleview.h"
#include "zotoast.h"
#include "zotoastview.h"
#include "zoupdatebuild.h"
#include "zoyelmdevice.h"
#include "zoyelmgroupviews.h"

#include "mainwindow_fleet.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace mwtest;

namespace {

// Looks the text up at the moment of the call, so an expectation built with it follows the
// language set just then.
QString tr_(const char *key) {
    return ZoLanguage::translate(key);
}

// Takes the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices finds its handler by name through the meta-object, so this has to be a slot
    // taking one QUrl, in a class with Q_OBJECT.
    void open(const QUrl &url) { urls << url.toString(); }

public:
    QStringList urls;
};

// Fixture for tests that drive a real main window. Tests reach the widgets through ui(), add
// cameras through the code field as a user would, and check the result in ZoDeviceManager and in
// the stored files.
class WindowTest : public ManagerTest {
protected:
    // The window goes before the base fixture's own cleanup. A test that deletes the window itself
    // must set the pointer back to null, or this would delete it a second time.
    void TearDown() override {
        delete window;
        ManagerTest::TearDown();
    }
    // Waits until the window is really exposed, since geometry and visibility checks before that
    // could read values that are not settled yet. EXPECT is used because gtest's fatal ASSERT
    // macros need a function returning void.
    MainWindow *open() {
        window = new MainWindow();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }
    MainWindowUI *ui() { return window->windowUi(); }
    // Starts a simulated camera and types its code into the search field, ending with Return. The
    // device is looked up straight after the key click, so this relies on the whole add having
    // finished by then. The result is null when the add failed, which is why callers assert on it.
    // Callers must not delete it.
    ZoDevice *addOnline(const char *pin = nullptr) {
        online::TestCamera &c = startCamera(pin);
        ui()->searchView->viewUi()->codeField->setText(codeFor(c.uid(), pin));
        QTest::keyClick(ui()->searchView->viewUi()->codeField, Qt::Key_Return);
        return ZoDeviceManager::instance()->findDevice(QString::fromStdString(c.uid()));
    }
    // Runs the row menu for entry and triggers the action named.
    void chooseFromMenu(ZoDeviceGroup *entry, const char *action, QStringList *texts = nullptr) {
        // The timer is armed before the menu opens and polls every 10 ms. Callers read texts as
        // soon as this function returns, so showDeviceGroupMenu is expected to come back only once
        // the menu has been closed from here.
        auto *timer = new QTimer();
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [=] {
            QMenu *menu = window->groupMenu();
            if (!menu || !menu->isVisible())
                return;
            // Stopped before anything else, because triggering the action may run a dialog with
            // its own event loop, in which the timer would fire again. deleteLater is needed as
            // the timer is still delivering its own signal.
            timer->stop();
            timer->deleteLater();
            // Separators are written as "-", so one string list can check both the texts and their
            // grouping.
            if (texts) {
                for (QAction *a : menu->actions())
                    *texts << (a->isSeparator() ? QString("-") : a->text());
                shot(menu, "context_menu");
            }
            // Looked up by object name while the menu is open, but triggered only after it has
            // closed, so that a dialog opened by the action does not come up underneath a popup. A
            // null name just reads the menu and closes it.
            QAction *chosen = action ? menu->findChild<QAction *>(action) : nullptr;
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        timer->start();
        window->showDeviceGroupMenu(entry, QPoint(600, 400));
    }
    // Null whenever no window exists; open() sets it.
    MainWindow *window = nullptr;
};

TEST(WindowGeometry, NormalSizeByScreen) {
    // Expected sizes keep 40 pixels of height free and the 1120:750 shape. On 1920 x 1080, x is
    // (1920 - 1120) / 2 = 400 and y is (1040 - 750) / 2 = 145. On 1366 x 768 only 728 high is
    // left, so the width becomes 728 * 1120 / 750 = 1087 and x is 279 / 2 = 139. Heights 789 and
    // 790 sit on both sides of the limit: 749 left shrinks the window to 1118 x 749, while 750
    // left fits it exactly.
    struct Case {
        QSize screen;
        QRect window;
    } cases[] = {
        {{1920, 1080}, {400, 145, 1120, 750}},
        {{1366, 768}, {139, 0, 1087, 728}},
        {{1920, 789}, {401, 0, 1118, 749}},
        {{1920, 790}, {400, 0, 1120, 750}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MainWindow::normalGeometry(c.screen), c.window) << c.screen.height();
}

TEST(WindowManual, AddressByLanguage) {
    // The language name goes into the file name as it is, and an empty base must give an empty
    // address, not a bare file name.
    EXPECT_EQ(MainWindow::manualUrl("https://h/x", "chinese"), "https://h/x/pc_win_chinese.png");
    EXPECT_EQ(MainWindow::manualUrl("https://h/x", "english"), "https://h/x/pc_win_english.png");
    EXPECT_EQ(MainWindow::manualUrl("", "chinese"), "");
}

TEST_F(WindowTest, FirstStartLayoutAndGuide) {
    // Every absolute position below is worked out for this screen, so the test stops here on
    // another one.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
    open();
    EXPECT_EQ(window->geometry(), QRect(400, 145, 1120, 750));
    // The guide shows once.
    ASSERT_NE(ui()->guideView, nullptr);
    EXPECT_EQ(ui()->guideView->geometry(), QRect(0, 0, 1120, 750));
    // The default handed in is true, so false can only come from a stored value. It is already
    // stored while the guide is still on screen, before the OK button is clicked.
    EXPECT_FALSE(ZoConfigure().boolValue("1.1.6", true));
    shot(window, "guide");
    ui()->guideView->findChild<QPushButton *>("guideOkButton")->click();
    EXPECT_TRUE(ui()->guideView->isHidden());

    // No cameras: the list is hidden and the entry page fills the right.
    EXPECT_TRUE(ui()->listPanel->isHidden());
    EXPECT_FALSE(ui()->allCamerasButton->isSelected());
    // The left bar takes 85 of the 1120 pixels, which leaves 1035. The title takes 70 of the 750,
    // which leaves 680.
    EXPECT_EQ(ui()->rightPanel->geometry(), QRect(85, 0, 1035, 680));
    EXPECT_EQ(ui()->searchView->geometry(), QRect(0, 0, 1035, 680));
    EXPECT_EQ(ui()->preview->geometry(), QRect(0, 0, 0, 0));
    QDialog probe;
    probe.resize(300, 280);
    window->centerDialog(&probe);
    // A 300 x 280 dialog centred in the 1120 x 750 window would sit 410 and 235 pixels in. With
    // the left bar showing it moves right by half of 84, giving x = 400 + 42 + 410 = 852, which
    // puts it in the middle of the right panel.
    EXPECT_EQ(probe.pos(), QPoint(400 + 84 / 2 + 410, 145 + 235));

    struct Part {
        QWidget *widget;
        QRect rect;
    } parts[] = {
        {ui()->titleView, {0, 0, 1120, 70}},
        {ui()->helpButton, {925, 27, 18, 16}},
        {ui()->closeButton, {1060, 22, 25, 25}},
        {ui()->maximizeButton, {1010, 22, 25, 25}},
        {ui()->minimizeButton, {970, 22, 25, 25}},
        {ui()->body, {0, 70, 1120, 680}},
        {ui()->leftBar, {0, 0, 85, 680}},
        {ui()->allCamerasButton, {27, 50, 30, 30}},
        {ui()->mediaFolderButton, {27, 615, 30, 30}},
    };
    // Each rectangle is relative to the widget's own parent, not to the screen.
    for (const Part &p : parts)
        EXPECT_EQ(p.widget->geometry(), p.rect) << p.widget->objectName().toStdString();
    EXPECT_EQ(ui()->menuView->geometry(), QRect(881, 47, 210, 80));

    // The list shown.
    ui()->showCamerasList();
    // The list is 210 wide and starts where the bar ends, at 85. The right panel therefore moves
    // to 295 and shrinks from 1035 to 825.
    EXPECT_EQ(ui()->listPanel->geometry(), QRect(85, 0, 210, 680));
    EXPECT_EQ(ui()->rightPanel->geometry(), QRect(295, 0, 825, 680));
    window->centerDialog(&probe);
    // The shift is now half of 294, that is 147, so the dialog follows the narrower right panel
    // and x becomes 957.
    EXPECT_EQ(probe.pos(), QPoint(400 + 294 / 2 + 410, 145 + 235));

    // The second start shows no guide.
    delete window;
    // Reset at once so that the pointer never refers to the deleted window; open() then fills it
    // again from the stored settings.
    window = nullptr;
    open();
    EXPECT_EQ(ui()->guideView, nullptr);
}

// The help menu's manual opens the picture of the window's language at the
// update base, through the desktop; nothing without a base.
TEST_F(WindowTest, UserManualOpensThePictureOfTheLanguage) {
    // Stored before the window is built, so the first-start guide does not come up and cover the
    // controls. The tests below do the same.
    ZoConfigure().setBool("1.1.6", false);
    open();
    UrlCatcher catcher;
    // Calls the catcher's slot for https addresses in place of the real desktop, so no browser
    // starts.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    // A base with and without a closing slash must give the same single slash in the address. A
    // null entry means that nothing may reach the catcher, as with an empty base or a plain http
    // one.
    struct Case {
        const char *base;
        const char *language;
        const char *opened;
    } cases[] = {
        {"https://updates.example/quorral/", "chinese",
         "https://updates.example/quorral/pc_win_chinese.png"},
        {"https://updates.example/quorral", "english",
         "https://updates.example/quorral/pc_win_english.png"},
        {"", "chinese", nullptr},
        {"http://updates.example/quorral", "chinese", nullptr},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so that an address left from the case before cannot pass for this
        // one.
        catcher.urls.clear();
        ZoUpdateBuild::setUpdateBaseUrlForTest(c.base);
        ZoLanguage::setLanguage(c.language);
        // The help button only opens the menu; the click on its item then has to close the menu
        // and open the picture.
        ui()->helpButton->click();
        ASSERT_TRUE(ui()->isMenuVisible());
        QTest::mouseClick(ui()->menuView->helpItem(), Qt::LeftButton);
        EXPECT_FALSE(ui()->isMenuVisible());
        EXPECT_EQ(catcher.urls, c.opened ? QStringList{c.opened} : QStringList()) << c.base;
    }
    // The handler points at a local object, so it has to be taken off before the test returns.
    // Base address and language are shared by the whole process too and are put back for the tests
    // that follow.
    QDesktopServices::unsetUrlHandler("https");
    ZoUpdateBuild::setUpdateBaseUrlForTest("");
    ZoLanguage::setLanguage("english");
}

// A language whose choice cannot be stored (a folder stands where the
// settings file goes): the window says so and does not restart.
TEST_F(WindowTest, ALanguageThatCannotBeStoredIsReportedWithoutARestart) {
    ZoConfigure().setBool("1.1.6", false);
    open();
    // The path is made unwritable only after the window has read its settings. The ini file has to
    // go first, because mkpath cannot create a folder where a file stands.
    const QString ini = ZoFileUtils::instance()->configureDir() + "/configure.ini";
    QFile::remove(ini);
    ASSERT_TRUE(QDir().mkpath(ini));
    {
        // A restart asked for meanwhile would wait here, to be seen.
        ZoModalWork::Scope held;
        // Emitted directly, as if the language had been picked in the menu. The scope is still
        // held here, so a restart request would show up as pending.
        emit ui()->menuView->clickLanguage("chinese");
        EXPECT_FALSE(ZoModalWork::hasPending());
    }
    // Fatal, because the next line reads the label through this view.
    ASSERT_NE(window->windowToast()->view(), nullptr);
    EXPECT_EQ(window->windowToast()->view()->label()->text(),
              ZoLanguage::translate("settings_could_not_be_saved"));
    EXPECT_TRUE(window->isVisible());
    shot(window, "settings_not_saved");
}

TEST_F(WindowTest, AddByEachWayAndRefusals) {
    ZoConfigure().setBool("1.1.6", false);
    open();
    online::TestCamera &a = startCamera();
    online::TestCamera &b = startCamera("5678");
    online::TestCamera &c = startCamera();
    // One field serves all the attempts, so each successful add must leave it empty for the next.
    QLineEdit *field = ui()->searchView->viewUi()->codeField;

    // Return, the magnifier and the list's add button.
    bool fieldEmpty = false;
    // whenModal is armed before the action that opens the dialog, since that action may not return
    // until the dialog is gone. The flag it returns turns true once the dialog has been seen.
    auto seen = whenModal("addDialog", [&](QWidget *w) {
        // Read while the dialog is up, which shows that the field is cleared before the add has
        // finished and not after it.
        fieldEmpty = field->text().isEmpty();
        shot(w, "add_dialog");
    });
    field->setText(codeFor(a.uid()));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(*seen);
    EXPECT_TRUE(fieldEmpty);
    // Fatal, because a missing entry would make the counts and indexes further down meaningless.
    ASSERT_EQ(ZoDeviceManager::instance()->groups().size(), 1);
    EXPECT_FALSE(ui()->listPanel->isHidden());

    seen = whenModal("addDialog", [](QWidget *) {});
    field->setText(codeFor(b.uid(), "5678"));
    ui()->searchView->viewUi()->searchAction->trigger();
    EXPECT_TRUE(*seen);
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_EQ(ZoDeviceManager::instance()->groups().size(), 2);

    // The add button asks for the code in a dialog of its own; accepting it takes the place of
    // Return in the search field.
    auto input = whenModal("addCodeDialog", [&](QWidget *w) {
        w->findChild<QLineEdit *>()->setText(codeFor(c.uid()));
        qobject_cast<QDialog *>(w)->accept();
    });
    ui()->camerasView->viewUi()->addButton->click();
    EXPECT_TRUE(*input);
    ASSERT_EQ(ZoDeviceManager::instance()->groups().size(), 3);
    // The newest camera comes first: c was added last and stands in row 0.
    EXPECT_EQ(ui()->camerasView->shownGroups()[0]->firstDevice()->deviceUid(),
              QString::fromStdString(c.uid()));
    ui()->camerasView->viewUi()->list->itemViews()[0]->setSelected(true);
    shot(window, "list");

    // A code of 20 characters: the error toast and no add dialog; a letter
    // the code check takes but no camera can have: the same toast after
    // the attempt.
    const QString refused[] = {codeFor(a.uid()).left(20),
                               QString::fromUtf8("\u00c4\u00d6\u00dcCAMSIM00000000001K")};
    for (const QString &code : refused) {
        // Both hooks are armed before the key click, as either dialog may come up during it. The
        // error toast is closed by its hook.
        auto noAdd = whenModal("addDialog", [](QWidget *) {});
        auto error = whenModal("deviceCodeError", [](QWidget *w) { w->close(); });
        field->setText(code);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(*error) << code.toStdString();
        if (code.size() == 20) {
            EXPECT_FALSE(*noAdd);
        }
    }
    // A known code: the alert, the connect thread left running.
    const int stops = ZoDeviceManager::instance()->initThreadStops();
    auto alert = answerWhenUp("cameraExists", true);
    field->setText(codeFor(a.uid()));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(*alert);
    EXPECT_EQ(ZoDeviceManager::instance()->groups().size(), 3);
    // Still the one session from the first add: entering a known code must not connect to the
    // camera again.
    EXPECT_EQ(a.sessionsAccepted(), 1);
    EXPECT_EQ(ZoDeviceManager::instance()->initThreadStops(), stops);
    EXPECT_TRUE(ZoDeviceManager::instance()->isInitThreadRunning());
}

TEST_F(WindowTest, MenuTopRenameGroupsAndRemove) {
    ZoConfigure().setBool("1.1.6", false);
    open();
    ZoDevice *d1 = addOnline();
    ZoDevice *d2 = addOnline();
    ZoDevice *d3 = addOnline();
    ASSERT_TRUE(d1 && d2 && d3);
    ZoDeviceManager *m = ZoDeviceManager::instance();

    // A new group: Group1, first, type 1, layout 1, group_max_id 1.
    whenModal("groupSelectDialog", [&](QWidget *dialog) {
        auto *list = dialog->findChild<ZoListView *>("selectList");
        list->onClickItemView(list->itemViews()[0]);
        list->onClickItemView(list->itemViews()[2]);
        shot(dialog, "group_dialog");
        dialog->findChild<QPushButton *>("okButton")->click();
    });
    ui()->camerasView->viewUi()->groupAction->trigger();
    // The three cameras keep their own entries when two of them join a group, so the list grows
    // from 3 to 4.
    ASSERT_EQ(m->groups().size(), 4);
    ZoDeviceGroup *group = m->groups()[0];
    EXPECT_EQ(group->name(), "Group1");
    EXPECT_EQ(group->type, int(ZoDeviceGroup::Group));
    EXPECT_EQ(group->layout, 1);
    // The counter starts from nothing here, and the same number 1 shows up in the group's name,
    // the stored counter and the file name.
    EXPECT_EQ(ZoConfigure().intValue("group_max_id", 0), 1);
    EXPECT_TRUE(QFile::exists(devicesDir() + "/ZoYELMGroup/1.xml"));

    // Menu texts for a group and a camera.
    QStringList texts;
    // No action is named, so the menu is only read and closed.
    chooseFromMenu(group, nullptr, &texts);
    EXPECT_EQ(texts, (QStringList{tr_("top"), "-", "Edit Group", "-", "Delete group"}));
    texts.clear();
    chooseFromMenu(m->groups()[1], nullptr, &texts);
    EXPECT_EQ(texts, (QStringList{tr_("top"), "-", "Edit device name", "-", "Delete device"}));

    // Set top on the third entry renumbers every entry from 0.
    ZoDeviceGroup *third = m->groups()[2];
    chooseFromMenu(third, "topAction");
    EXPECT_EQ(m->groups()[0], third);
    // The stored index must match the list position for each of the four entries, 0 to 3, not only
    // for the one that moved.
    for (int i = 0; i < m->groups().size(); ++i)
        EXPECT_EQ(m->groups()[i]->groupIndex, i);

    // A rename with a control character reaches both files without it.
    ZoDeviceGroup *entry = m->findDeviceGroup(d2);
    whenModal("renameDialog", [&](QWidget *input) {
        input->findChild<QLineEdit *>()->setText(QString("Porch\x01"));
        qobject_cast<QDialog *>(input)->accept();
    });
    chooseFromMenu(entry, "editAction");
    // The entry and its device each hold a name, and one rename has to change both, already
    // without the control character.
    EXPECT_EQ(entry->name(), "Porch");
    EXPECT_EQ(d2->displayName(), "Porch");
    // Copied out now, because the device pointers are not used again once the manager is
    // destroyed.
    const QString uid = d2->deviceUid();
    // The window goes first, as it works with the manager's devices. The new manager is then built
    // from the same folder, so the names checked below were read back from the files.
    delete window;
    window = nullptr;
    ZoDeviceManager::destroyInstance();
    ZoDeviceManager::createInstance(devicesDir());
    // Both the manager and the device have to be fetched again; the old pointers belong to the
    // destroyed instance.
    m = ZoDeviceManager::instance();
    d2 = m->findDevice(uid);
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(d2->displayName(), "Porch");
    EXPECT_EQ(m->findDeviceGroup(d2)->name(), "Porch");
}

// A group edited while the grid shows it: the grid starts again on the
// group's new members.
TEST_F(WindowTest, EditingTheShownGroupRestartsTheGrid) {
    ZoConfigure().setBool("1.1.6", false);
    open();
    ZoDevice *d1 = addOnline();
    ZoDevice *d2 = addOnline();
    ZoDevice *d3 = addOnline();
    ASSERT_TRUE(d1 && d2 && d3);
    ZoDeviceManager *m = ZoDeviceManager::instance();
    ZoDeviceGroup *group = addGroupOf({d1, d2}, "Pair");
    // The group was made without going through the window, so the window has to be told before it
    // can open the entry.
    window->reloadDeviceGroups();
    window->openEntry(group);
    // Collects the devices in tile order, leaving out tiles that are hidden or have no device, so
    // the comparison checks order as well as membership.
    auto shownDevices = [&] {
        QVector<ZoDevice *> shown;
        for (ZoDevicePlayerView *tile : ui()->preview->ui()->tiles)
            if (!tile->isHidden() && tile->device())
                shown << tile->device();
        return shown;
    };
    ASSERT_EQ(shownDevices(), (QVector<ZoDevice *>{d1, d2}));

    // The selection list is taken to show the single cameras in this order, so the index is also
    // the row to click. With -1 for a missing entry, the click below would read outside the list.
    const int row = m->singleDeviceGroups().indexOf(m->findDeviceGroup(d3));
    ASSERT_GE(row, 0);
    auto edited = whenModal("groupSelectDialog", [&](QWidget *dialog) {
        auto *list = dialog->findChild<ZoListView *>("selectList");
        // Only d3 is clicked. The two members must come up already ticked, or the group would not
        // end with three devices.
        list->onClickItemView(list->itemViews()[row]);
        dialog->findChild<QPushButton *>("okButton")->click();
    });
    chooseFromMenu(group, "editAction");
    EXPECT_TRUE(*edited);
    EXPECT_EQ(group->devices().size(), 3);
    // The group is changed in place: the grid still holds the same object, now with three members.
    EXPECT_EQ(ui()->preview->deviceGroup(), group);
    EXPECT_EQ(shownDevices(), group->devices());
    EXPECT_TRUE(shownDevices().contains(d3));
}

} // namespace

namespace {

TEST_F(WindowTest, RemoveUnbindAndFullscreenRequests) {
    ZoConfigure().setBool("1.1.6", false);
    open();
    ZoDevice *d1 = addOnline();
    ZoDevice *d2 = addOnline();
    ASSERT_TRUE(d1 && d2);
    ZoDeviceManager *m = ZoDeviceManager::instance();
    // The cameras are listed in the order they were started, so index 0 belongs to d1 and index 1
    // to d2.
    online::TestCamera &c1 = *cameras[0];
    online::TestCamera &c2 = *cameras[1];

    // Removing a camera shown in the grid: refused first, then confirmed.
    ZoDeviceGroup *entry = m->findDeviceGroup(d1);
    // The entry is put on screen first, so that the removal has to clear a grid which is in use.
    ui()->showPreview();
    ui()->preview->setDeviceGroup(entry);
    auto refused = answerWhenUp("removeConfirm", false);
    chooseFromMenu(entry, "removeAction");
    EXPECT_TRUE(*refused);
    // A refused question must leave both entries as they were.
    EXPECT_EQ(m->groups().size(), 2);
    auto confirmed = answerWhenUp("removeConfirm", true);
    chooseFromMenu(entry, "removeAction");
    EXPECT_TRUE(*confirmed);
    EXPECT_EQ(m->groups().size(), 1);
    // The grid has to let go of the removed entry; keeping it would leave a pointer to something
    // the manager no longer lists.
    EXPECT_EQ(ui()->preview->deviceGroup(), nullptr);
    EXPECT_TRUE(ui()->preview->isHidden());
    // Each camera has one camera file and one entry file, and removal has to take both.
    EXPECT_EQ(cameraFiles().size(), 1);
    EXPECT_EQ(entryFiles().size(), 1);
    // The camera notices the closed session a little later than the window does, so the test waits
    // up to 3 seconds.
    EXPECT_TRUE(online::TestCamera::waitUntil([&] { return c1.openSessions() == 0; }, 3000));
    EXPECT_EQ(ui()->camerasView->shownGroups().size(), 1);

    // Unbinding from the information page takes the same road.
    emit ui()->preview->unbindDevice(d2);
    ASSERT_TRUE(waitFor([&] { return m->devices().isEmpty(); }));
    EXPECT_TRUE(m->groups().isEmpty());
    EXPECT_TRUE(cameraFiles().isEmpty());
    EXPECT_TRUE(entryFiles().isEmpty());
    EXPECT_TRUE(online::TestCamera::waitUntil([&] { return c2.openSessions() == 0; }, 3000));
    // With the last camera gone the window is back to its look without cameras.
    EXPECT_TRUE(ui()->listPanel->isHidden());

    // A tile's close asks to leave full screen: a maximised window stays.
    window->showMaximized();
    ASSERT_TRUE(waitFor([&] { return window->isMaximized(); }));
    emit ui()->preview->requestFullscreen(false);
    // Gives a wrong change of state time to happen before the check; without the pause the test
    // could pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(window->isMaximized());
    emit ui()->preview->requestFullscreen(true);
    ASSERT_TRUE(waitFor([&] { return window->isFullScreen(); }));
    emit ui()->preview->requestFullscreen(false);
    // Leaving full screen must bring back the state from before it, here maximised and not the
    // normal size.
    EXPECT_TRUE(waitFor([&] { return window->isMaximized() && !window->isFullScreen(); }));
}

TEST_F(WindowTest, ExitCancelledThenConfirmed) {
    ZoConfigure().setBool("1.1.6", false);
    open();
    ASSERT_TRUE(addOnline());
    ASSERT_TRUE(addOnline());
    // Exit must only disconnect the cameras, not forget them, so the list of files is compared
    // before and after.
    const QStringList before = cameraFiles() + entryFiles();
    int rc = 1;
    bool kept = false;
    // Runs once exec() has started its loop. Closing has to end that very loop, so it cannot be
    // done before the call.
    QTimer::singleShot(0, [&] {
        auto refused = answerWhenUp("closeConfirm", false);
        ui()->closeButton->click();
        // Collected into a flag inside the loop and checked after it, because by then the second
        // close has changed the window's state.
        kept = *refused && window->isVisible() && !window->isClosing();
        answerWhenUp("closeConfirm", true, "close_confirm");
        whenModal("exitDialog", [](QWidget *w) { shot(w, "exit_dialog"); });
        ui()->closeButton->click();
        // A second close while closing starts nothing.
        window->close();
    });
    rc = QApplication::exec();
    EXPECT_TRUE(kept);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(window->isClosing());
    // The manager has released its devices while its entries and files stay, which the click below
    // makes use of.
    EXPECT_TRUE(ZoDeviceManager::instance()->devices().isEmpty());
    for (auto &c : cameras)
        EXPECT_TRUE(online::TestCamera::waitUntil([&] { return c->openSessions() == 0; }, 3000));
    EXPECT_EQ(cameraFiles() + entryFiles(), before);
    // List clicks after the exit reach nothing.
    emit ui()->camerasView->clickDevice(ZoDeviceManager::instance()->groups()[0]);
    QTest::qWait(20);
    EXPECT_TRUE(ui()->preview->isHidden());
}

TEST_F(WindowTest, CloseFromOutsideEndsTheLoopWithZero) {
    ZoConfigure().setBool("1.1.6", false);
    open();
    QTimer::singleShot(0, [&] {
        answerWhenUp("closeConfirm", true);
        // Goes through the window's own close and not the title button, as the desktop would do
        // it. It has to ask the same question and end the loop with 0.
        window->close();
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(window->isHidden());
}

} // namespace

namespace {

// Simulated cameras that stream: tiles play and the SD-card page opens.
class PlayingWindowTest : public WindowTest {
protected:
    // The base set-up comes first, and the guide is switched off before any window is made.
    void SetUp() override {
        WindowTest::SetUp();
        ZoConfigure().setBool("1.1.6", false);
        // The counter goes up before use, so the first test passes 10, the second 20 and so on,
        // and the four cameras of one fleet do not share numbers with the next.
        camsim::Options options = fleetOptions(4, "MWCAM", ++fleets * 10, 320, 180);
        options.base.recordDays = {0};
        // A fatal failure inside a helper only leaves that helper; this macro makes it end the
        // set-up as well.
        ASSERT_NO_FATAL_FAILURE(startFleet(options, fleet));
    }
    void TearDown() override {
        // The window is closed before the cameras stop, so it does not see them drop away while it
        // is still playing.
        WindowTest::TearDown();
        fleet->stop();
    }
    // All four added and shown as a group, playing, with the first tile's
    // SD-card page open.
    ZoDeviceGroup *playAll() {
        open();
        QVector<ZoDevice *> devices;
        for (int i = 0; i < 4; ++i) {
            QLineEdit *field = ui()->searchView->viewUi()->codeField;
            field->setText(codeFor(fleet->camera(i).config().uid));
            QTest::keyClick(field, Qt::Key_Return);
            // Appended in camera order, which makes camera 0 the first member of the group and so
            // the one in the first tile.
            devices << ZoDeviceManager::instance()->findDevice(
                QString::fromStdString(fleet->camera(i).config().uid));
            EXPECT_NE(devices.back(), nullptr);
        }
        ZoDeviceGroup *group = addGroupOf(devices, "Four");
        window->reloadDeviceGroups();
        bool pictured = false;
        QObject::connect(ui()->preview, &ZoDevicesPreview::deviceGroupThumbUpdate,
                         [&] { pictured = true; });
        window->openEntry(group);
        // Opening the entry returns before there is any picture. The thumbnail signal is taken as
        // the sign that video has arrived, with up to 10 seconds for it.
        EXPECT_TRUE(waitFor([&] { return pictured; }, 10000));
        shot(window, "playing");
        const auto sd = ui()->preview->findChildren<QPushButton *>("sdcardButton");
        EXPECT_FALSE(sd.isEmpty());
        // The expectation above does not stop the function, so the list is checked again before
        // its first button is used.
        if (!sd.isEmpty())
            sd[0]->click();
        EXPECT_TRUE(waitFor([&] { return ui()->preview->ui()->sdcardView->isVisible(); }));
        shot(window, "sdcard_page");
        return group;
    }
    // Counted on the cameras' side, so it shows connections that really exist and not what the
    // window believes.
    int openSessions() {
        int n = 0;
        for (int i = 0; i < 4; ++i)
            n += fleet->camera(i).sessionCount();
        return n;
    }
    std::unique_ptr<camsim::Fleet> fleet;
    // Shared by all tests of the fixture, since each test gets a fresh fixture object and a plain
    // member would start from 0 again.
    static int fleets;
};

int PlayingWindowTest::fleets = 0;

TEST_F(PlayingWindowTest, ExitWithPlayingTilesAndTheSdCardPage) {
    playAll();
    // Without open sessions at this point, the wait for 0 after the exit would prove nothing.
    ASSERT_GT(openSessions(), 0);
    const QStringList before = cameraFiles() + entryFiles();
    QTimer::singleShot(0, [&] {
        answerWhenUp("closeConfirm", true);
        ui()->closeButton->click();
    });
    EXPECT_EQ(QApplication::exec(), 0);
    // Streaming sessions get a longer limit, 5 seconds, to wind down after the loop has ended.
    EXPECT_TRUE(online::TestCamera::waitUntil([&] { return openSessions() == 0; }, 5000));
    EXPECT_EQ(cameraFiles() + entryFiles(), before);
}

TEST_F(PlayingWindowTest, RemoveAPlayingCameraWithItsSdCardPageOpen) {
    playAll();
    ZoDevice *first = ZoDeviceManager::instance()->findDevice(
        QString::fromStdString(fleet->camera(0).config().uid));
    ASSERT_NE(first, nullptr);
    // The camera's own entry is removed, not the group, although the group is what the window is
    // showing.
    ZoDeviceGroup *entry = ZoDeviceManager::instance()->findDeviceGroup(first);
    auto confirmed = answerWhenUp("removeConfirm", true);
    chooseFromMenu(entry, "removeAction");
    EXPECT_TRUE(*confirmed);
    // Looked up again by its uid, because the old pointer may no longer be used after the removal.
    EXPECT_EQ(ZoDeviceManager::instance()->findDevice(
                  QString::fromStdString(fleet->camera(0).config().uid)),
              nullptr);
    EXPECT_TRUE(
        online::TestCamera::waitUntil([&] { return fleet->camera(0).sessionCount() == 0; }, 5000));
    EXPECT_EQ(cameraFiles().size(), 3);
    // The other cameras stay connected.
    EXPECT_GT(fleet->camera(1).sessionCount(), 0);
}

} // namespace

#include "test_window.moc"
