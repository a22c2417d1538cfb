#ifndef PLAYBACK_E2E_SUPPORT_H
#define PLAYBACK_E2E_SUPPORT_H

// The SD-card page against one simulated camera in this process, through a
// relay on loopback: the camera's log of what it received, the page's debug
// lines, and a connected camera record.

#include "fleet_fixture.h"
#include "liveview_test_support.h"
#include "zoctrlmsg.h"
#include "zoyelmdevice.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <mutex>

namespace liveviewtest {

// Debug lines of every thread, kept for the checks.
class DebugLines {
public:
    static void install();
    static QStringList take();
    static bool contains(const QString &text);
    static int count(const QString &text);

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
};

struct CameraMessage {
    uint32_t type = 0;
    QByteArray payload;
    qint64 monoMs = 0;
};

// The control messages one camera (any camera when uid is empty) logged as received, in order.
std::vector<CameraMessage> readCameraMessages(const std::string &logPath, const QString &uid,
                                              uint32_t type);

// A play-record request as the camera got it.
struct PlayRequest {
    uint32_t command = 0;
    QDateTime time; // local, from its STimeDay
};

class PlaybackE2ETest : public CamsimFleetTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the camera and connects the record to it.
    void start();
    std::vector<CameraMessage> received(uint32_t type = 0);
    std::vector<PlayRequest> playRequests(uint32_t command);
    static QDateTime timeOf(const QByteArray &payload, int offset);

    QTemporaryDir dir;
    QByteArray savedData, savedHome;
    std::string logPath;
    ZoYELMDevice device;
};

} // namespace liveviewtest

#endif
