/*
 * Sets up the application for the tests, answers modal dialogs from timers and gives each
 * ManagerTest case an empty device store. The application factory is registered during static
 * initialisation, before main runs. SetUp creates the file utilities first, because the device
 * manager is built on a folder they name, and TearDown destroys the two in reverse. Cameras reach
 * a case in two ways: storeCameras writes files for a manager created later, while addFakeCamera
 * and addGroupOf change the one that is running.
 */
#include "mainwindow_test_support.h"

#include "tolvane.h"
#include "zoapplication.h"
#include "zodevice.h"
#include "zodevicemanager.h"
#include "zofileutils.h"
#include "zofontsubstitute.h"
#include "zolanguage.h"
#include "zowidgetutils.h"
#include "zoyelmdevice.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace mwtest {

namespace {

// The reference to argc is passed on because QApplication keeps using it, so the caller's variable
// must outlive the application. The scale variables and the style come before the constructor, the
// fonts after it.
QCoreApplication *makeApplication(int &argc, char **argv) {
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0");
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    auto *app = new ZoApplication(argc, argv);
    QApplication::setOrganizationName("Quorral");
    QApplication::setApplicationName("Quorral");
    ZoFontSubstitute::install();
    QApplication::setFont(ZoWidgetUtils::font(14));
    return app;
}

// Only the side effect of this initialiser matters; nothing reads the constant.
[[maybe_unused]] const bool factorySet = [] {
    online::setApplicationFactory(makeApplication);
    return true;
}();

// Stands for a camera of another kind: it never connects.
class FakeDevice : public ZoDevice {
public:
    explicit FakeDevice(const QString &uid) : uid(uid) {}
    int type() override { return 99; }
    int checkInit() override { return -1; }
    int init() override { return -1; }
    int uninit() override { return 0; }
    void cancelInit() override {}
    bool isOnline() override { return false; }
    bool isConnected() override { return false; }
    // Returns a reference to the member, valid only as long as the device.
    const QString &deviceUid() override { return uid; }
    ZoBasePlayerInput *createPreviewInput() override { return nullptr; }
    QString uid;
};

// Sorted by name so that lists can be compared directly; a folder that does not exist gives an
// empty list.
QStringList xmlIn(const QString &dir) {
    return QDir(dir).entryList({"*.xml"}, QDir::Files, QDir::Name);
}

} // namespace

// The condition is tested before the first wait and once more at the end, so it must bear repeated
// calls. A condition that already holds costs no time.
bool waitFor(const std::function<bool()> &done, int msec) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < msec)
        QTest::qWait(5);
    return done();
}

void shot(QWidget *widget, const char *name) {
    const QString dir = qEnvironmentVariable("MAINWINDOW_SHOTS");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(dir);
    widget->grab().save(dir + "/" + name + ".png");
}

// Looks only at the active modal widget: a named dialog covered by another one gives null, as does
// no dialog at all.
QWidget *modal(const char *name) {
    QWidget *w = QApplication::activeModalWidget();
    return w && w->objectName() == name ? w : nullptr;
}

// Call this before the code that opens the dialog, since exec() blocks and only the timer runs
// meanwhile. The returned flag is shared with the timer, so it stays valid after the caller has
// returned.
std::shared_ptr<bool> whenModal(const char *name, std::function<void(QWidget *)> act) {
    auto done = std::make_shared<bool>(false);
    // Parented, so one whose dialog never came goes with the application.
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (QWidget *w = modal(name)) {
            // The timer stops before the action runs. An action that spins the event loop would
            // otherwise be started again on the same dialog.
            timer->stop();
            timer->deleteLater();
            *done = true;
            act(w);
        }
    });
    timer->start();
    return done;
}

// The picture is taken before the answer, which closes the dialog. The named widget must be a
// QDialog.
std::shared_ptr<bool> answerWhenUp(const char *name, bool accept, const char *shotName) {
    return whenModal(name, [=](QWidget *w) {
        if (shotName)
            shot(w, shotName);
        auto *dialog = qobject_cast<QDialog *>(w);
        accept ? dialog->accept() : dialog->reject();
    });
}

QString codeFor(const std::string &uid, const char *pin) {
    char out[32] = {};
    Tolvane_MakeDeviceCode(uid.c_str(), pin, out, sizeof out);
    return QString::fromLatin1(out);
}

// Packs the uid into a device code and unpacks it again, keeping only the password half.
std::string passwordFor(const std::string &uid) {
    char u[TOLVANE_OUT_SIZE] = {}, p[TOLVANE_OUT_SIZE] = {};
    GetDeUIDPasswd(codeFor(uid).toLatin1().constData(), u, p);
    return p;
}

void ManagerTest::SetUp() {
    ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
    ZoLanguage::setLanguage("english");
    ZoFileUtils::createInstance();
    // Deletes the whole application data folder, so the cases need a profile whose contents may be
    // lost.
    QDir(ZoFileUtils::instance()->appDataDir()).removeRecursively();
    ZoDeviceManager::createInstance(ZoFileUtils::instance()->devicesDir());
}

void ManagerTest::TearDown() {
    ZoDeviceManager::destroyInstance();
    ZoFileUtils::destroyInstance();
    cameras.clear();
    online::takeViolations();
}

// Leaves files and no manager: the test has to create one to load them. Each camera gets an entry
// of its own at index i + 1, after the group "All" at index 0.
void ManagerTest::storeCameras(const QStringList &codes) {
    ZoDeviceManager::destroyInstance();
    QDir(devicesDir()).removeRecursively();
    QVector<ZoDevice *> devices;
    for (int i = 0; i < codes.size(); ++i) {
        auto *d = new ZoYELMDevice(codes[i]);
        d->setName(QString("Cam%1").arg(i));
        EXPECT_TRUE(d->save());
        ZoDeviceGroup entry(d);
        entry.setName(d->displayName());
        entry.groupIndex = i + 1;
        EXPECT_TRUE(entry.save());
        devices << d;
    }
    // The group takes at most 16 cameras; a seventeenth would have its own entry but not be in
    // "All".
    ZoDeviceGroup group(devices.mid(0, 16));
    group.setName("All");
    group.layout = 5;
    group.groupIndex = 0;
    EXPECT_TRUE(group.save());
    // The entries and the group were built from these pointers, so the cameras are freed only
    // after the last save.
    qDeleteAll(devices);
}

QString ManagerTest::devicesDir() const {
    return ZoFileUtils::instance()->devicesDir();
}

QStringList ManagerTest::entryFiles() const {
    return xmlIn(devicesDir() + "/ZoYELMGroup");
}

QStringList ManagerTest::cameraFiles() const {
    return xmlIn(devicesDir() + "/ZoYELM");
}

ZoDevice *ManagerTest::addFakeCamera(const QString &uid, const QString &name) {
    ZoDeviceManager *manager = ZoDeviceManager::instance();
    auto *device = new FakeDevice(uid);
    device->setDisplayName(name);
    EXPECT_TRUE(manager->addDevice(device));
    auto *entry = new ZoDeviceGroup(device);
    entry->setName(name);
    EXPECT_TRUE(manager->addGroup(entry));
    return device;
}

ZoDeviceGroup *ManagerTest::addGroupOf(const QVector<ZoDevice *> &devices, const QString &name) {
    auto *group = new ZoDeviceGroup(devices);
    group->setName(name);
    group->layout = 1;
    // Unlike the entry made in addFakeCamera, this group is written to disk before the manager
    // gets it.
    EXPECT_TRUE(group->save());
    EXPECT_TRUE(ZoDeviceManager::instance()->addGroup(group));
    return group;
}

// Without a pin the camera uses the password derived from its uid. The vector holds pointers, so
// the returned reference survives later calls and ends when TearDown clears the list.
online::TestCamera &ManagerTest::startCamera(const char *pin) {
    const std::string uid = online::nextUid();
    cameras.push_back(
        std::make_unique<online::TestCamera>(uid, pin ? std::string(pin) : passwordFor(uid)));
    EXPECT_TRUE(cameras.back()->start());
    return *cameras.back();
}

} // namespace mwtest
