/*
 * Runs the program from the single-instance guard to the release of the services. run() takes the
 * guard, creates the services, connects the platform's quit and restart requests and then enters
 * runPasses(). Each pass builds a main window, runs the event loop and takes the window down
 * again; exit code -1 starts another pass. The services outlive the passes, so a restart renews
 * the language, the font and the window but not the device manager.
 */
#include "zoprogram.h"

#include "mainwindow.h"
#include "zoapplication.h"
#include "zoconfigure.h"
#include "zodevicemanager.h"
#include "zofileutils.h"
#include "zofontsubstitute.h"
#include "zolanguage.h"
#include "zomodalwork.h"
#include "zoplatform.h"
#include "zowidgetutils.h"

#include <QLocale>
#include <QMessageBox>
#include <QMutex>

QMutex *ZoGlobalMutex::mutex = nullptr;

void ZoGlobalMutex::createInstance() {
    if (!mutex)
        mutex = new QMutex();
}

// No thread may hold or wait for the mutex at this point, because deleting a locked QMutex is
// undefined behaviour.
void ZoGlobalMutex::destroyInstance() {
    delete mutex;
    mutex = nullptr;
}

// Does nothing without an instance, so callers outside the span between create and destroy are not
// kept apart. The mutex is not recursive: locking it twice on one thread blocks forever.
void ZoGlobalMutex::lock() {
    if (mutex)
        mutex->lock();
}

void ZoGlobalMutex::unlock() {
    if (mutex)
        mutex->unlock();
}

void ZoProgram::initApplication() {
    ZoFileUtils::createInstance();
    ZoGlobalMutex::createInstance();
    // Needs the file utilities made above, which supply the devices directory.
    ZoDeviceManager::createInstance(ZoFileUtils::instance()->devicesDir());
}

// Goes in the reverse order of initApplication, so the device manager is gone before the services
// made ahead of it.
void ZoProgram::releaseApplication() {
    ZoDeviceManager::destroyInstance();
    ZoGlobalMutex::destroyInstance();
    ZoFileUtils::destroyInstance();
}

// A known stored language wins. Otherwise a system name such as "zh_CN" gives "chinese" and any
// other language, such as "de_DE", gives "english".
QString ZoProgram::chooseLanguage(const QString &stored, const QString &systemName) {
    if (ZoLanguage::isKnownLanguage(stored))
        return stored;
    return QLocale(systemName).language() == QLocale::Chinese ? "chinese" : "english";
}

void ZoProgram::initLanguage() {
    const QString stored = ZoConfigure().stringValue("language", QString());
    ZoLanguage::setRoot(QCoreApplication::applicationDirPath() + "/language");
    ZoLanguage::setLanguage(chooseLanguage(stored, QLocale::system().name()));
}

int ZoProgram::runPasses(ZoApplication &app, ZoPlatform &platform) {
    int rc = 0;
    // The demo's run starts on the first entry of the list, playing.
    bool openFirst = qEnvironmentVariableIntValue("QUORRAL_DEMO_OPEN_FIRST") == 1;
    do {
        // Repeated in each pass, so a language stored before a restart takes effect in the new
        // window.
        initLanguage();
        QApplication::setFont(ZoWidgetUtils::font(14));
        // Installing again leaves one installation.
        app.removeNativeEventFilter(&app);
        app.installNativeEventFilter(&app);
        platform.keepSystemAwake();
        auto *window = new MainWindow();
        app.setMainWindow(window);
        window->show();
        ZoDeviceManager *manager = ZoDeviceManager::instance();
        if (openFirst && manager && !manager->groups().isEmpty())
            window->openEntry(manager->groups()[0]);
        // Cleared after the first pass, so a restart doesn't open the entry again.
        openFirst = false;
        // Blocks until the loop is ended; the code given to exit() comes back here and decides
        // whether the loop below repeats.
        rc = QApplication::exec();
        // The tiles and their sound outputs go with the window, before the
        // cameras and the application object.
        window->releaseUi();
        platform.allowSystemSleep();
        // The application must let go of the window before it is deleted, or it would keep a
        // dangling pointer.
        app.setMainWindow(nullptr);
        delete window;
    } while (rc == -1);
    return rc;
}

int ZoProgram::run(ZoApplication &app, ZoPlatform &platform) {
    // The guard comes first, so a second copy loads and connects nothing.
    if (!platform.acquireSingleInstance()) {
        // The warning is translated, and no pass has set up a language yet.
        initLanguage();
        QMessageBox::warning(nullptr, ZoLanguage::translate("waring"),
                             ZoLanguage::translate("program_already_running"), QMessageBox::Ok);
        return -1;
    }
    // Before the application font is set by the first pass.
    ZoFontSubstitute::install();
    initApplication();
    // Both requests go through ZoModalWork, so one that arrives during a modal flow waits for that
    // flow to end.
    QObject::connect(&platform, &ZoPlatform::quitRequested, [] { ZoModalWork::requestExit(0); });
    QObject::connect(&platform, &ZoPlatform::restartRequested,
                     [] { ZoModalWork::requestExit(-1); });
    platform.watchSignals();
    platform.watchSessionManager();
    const int rc = runPasses(app, platform);
    releaseApplication();
    platform.releaseSingleInstance();
    return rc;
}
