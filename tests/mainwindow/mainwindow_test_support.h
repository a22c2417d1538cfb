#pragma once
// Screens of the main window in a test process: a QApplication made by the
// online environment (in-process relay, both libraries started, temporary
// profile), and per case a fresh folder utility and device manager over an
// empty camera folder.

#include "online_env.h"
#include "testcamera.h"
#include "zodevicegroup.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class QWidget;
class ZoDevice;

inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os) {
    *os << '{' << l.join("|").toStdString() << '}';
}

namespace mwtest {

// Runs the event loop until done() holds or msec passed; returns done().
bool waitFor(const std::function<bool()> &done, int msec = 5000);

// Saves a picture of widget when MAINWINDOW_SHOTS names a folder.
void shot(QWidget *widget, const char *name);

// The active modal widget when it has that object name, else null.
QWidget *modal(const char *name);

// Calls act once a modal widget of that name is up, from a timer that
// polls the event loop (so a nested loop never waits under another).
// Returns a flag that tells whether it ran.
std::shared_ptr<bool> whenModal(const char *name, std::function<void(QWidget *)> act);

// Presses a dialog's accepting or refusing button once it is up.
std::shared_ptr<bool> answerWhenUp(const char *name, bool accept, const char *shotName = nullptr);

// The device code of uid with an optional PIN (the camera's password).
QString codeFor(const std::string &uid, const char *pin = nullptr);
// The password a code without PIN carries.
std::string passwordFor(const std::string &uid);

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A camera that is no P2P camera (it never connects), with its entry.
    ZoDevice *addFakeCamera(const QString &uid, const QString &name);
    ZoDeviceGroup *addGroupOf(const QVector<ZoDevice *> &devices, const QString &name);
    // A camera on loopback, not yet known to the manager.
    online::TestCamera &startCamera(const char *pin = nullptr);

    // Camera and entry files of these codes (as the add flow writes them)
    // and a group "All" of the first 16, first in the list; the manager is
    // gone afterwards, and the files of any earlier round too.
    void storeCameras(const QStringList &codes);

    QString devicesDir() const;
    QStringList entryFiles() const;
    QStringList cameraFiles() const;

    std::vector<std::unique_ptr<online::TestCamera>> cameras;
};

} // namespace mwtest
