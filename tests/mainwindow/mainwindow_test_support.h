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

    QString devicesDir() const;
    QStringList entryFiles() const;
    QStringList cameraFiles() const;

    std::vector<std::unique_ptr<online::TestCamera>> cameras;
};

} // namespace mwtest
