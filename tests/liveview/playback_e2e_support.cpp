/*
 * Captures the process's Qt messages and turns the simulated camera's JSON log into typed records
 * that a test can compare. SetUp prepares the profile, the camera options and the message capture;
 * the camera itself starts in start(), so a case may still change options between the two.
 * Requests made through the device then show up in the log file, which is read afresh on each
 * query and narrowed by received and playRequests. The captured lines are shared by the whole
 * process and guarded by one mutex.
 */
#include "playback_e2e_support.h"

#include <QDebug>

namespace liveviewtest {

namespace {
// Qt calls the handler on whichever thread logs, so access to the list goes through this lock.
std::mutex linesMutex;
QStringList lines;
QtMessageHandler previous = nullptr;
} // namespace

void DebugLines::install() {
    previous = qInstallMessageHandler(&DebugLines::handler);
}

void DebugLines::handler(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.append(msg);
    }
    // Debug lines end in the list; warnings and worse are also passed on. The lock is already
    // released here, so slow output does not hold up other logging threads.
    if (type != QtDebugMsg && previous)
        previous(type, context, msg);
}

QStringList DebugLines::take() {
    std::lock_guard<std::mutex> lock(linesMutex);
    QStringList out;
    // Swapping with an empty list also clears the store, so take doubles as a reset before a
    // check.
    out.swap(lines);
    return out;
}

bool DebugLines::contains(const QString &text) {
    return count(text) > 0;
}

// Counts lines, not occurrences: a line holding the text twice adds one.
int DebugLines::count(const QString &text) {
    std::lock_guard<std::mutex> lock(linesMutex);
    int n = 0;
    for (const QString &l : lines)
        n += l.contains(text);
    return n;
}

void PlaybackE2ETest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    savedData = qgetenv("XDG_DATA_HOME");
    savedHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
    qputenv("HOME", QFile::encodeName(dir.path()));
    CamsimFleetTest::SetUp();
    logPath = (dir.path() + "/camera.jsonl").toStdString();
    options.logPath = logPath;
    options.base.recordDays = {};
    options.base.sdTotalMB = 8000;
    options.base.playbackSpeed = 30;
    options.base.timeOffsetMinutes = 60;
    DebugLines::install();
    // The list outlives a case, so lines left by the one before are dropped here.
    DebugLines::take();
}

void PlaybackE2ETest::TearDown() {
    // The device lets go before the base fixture takes down the fleet it talks to.
    device.uninit();
    CamsimFleetTest::TearDown();
    qInstallMessageHandler(nullptr);
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("HOME", savedHome);
}

void PlaybackE2ETest::start() {
    ASSERT_NO_FATAL_FAILURE(startFleet());
    device.setUid(QString::fromStdString(cam().uid));
    device.setPassword(QString::fromStdString(cam().password));
    device.setName("Garden");
    ASSERT_EQ(device.init(), 0);
    ASSERT_TRUE(device.isConnected());
}

std::vector<CameraMessage> readCameraMessages(const std::string &logPath, const QString &uid,
                                              uint32_t type) {
    std::vector<CameraMessage> out;
    QFile f(QString::fromStdString(logPath));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The empty piece after the last newline, or a line that is no JSON object, has no event
        // name and is skipped here too.
        if (o.value("event").toString() != "ioctrl")
            continue;
        if (!uid.isEmpty() && o.value("cam").toString() != uid)
            continue;
        CameraMessage m;
        m.type = uint32_t(o.value("type").toInt());
        m.payload = QByteArray::fromHex(o.value("payload").toString().toLatin1());
        m.monoMs = qint64(o.value("mono_ms").toDouble());
        // Type 0 selects every control message.
        if (type == 0 || m.type == type)
            out.push_back(m);
    }
    return out;
}

std::vector<CameraMessage> PlaybackE2ETest::received(uint32_t type) {
    return readCameraMessages(logPath, QString(), type);
}

QDateTime PlaybackE2ETest::timeOf(const QByteArray &p, int at) {
    if (p.size() < at + 8)
        return QDateTime();
    const auto u = [&](int i) { return int(uint8_t(p[at + i])); };
    // The year is little-endian and byte 4 is skipped: EA 07 03 0A, any byte, 17 3B 1E reads as
    // 2026-03-10 23:59:30.
    return QDateTime(QDate(u(0) | (u(1) << 8), u(2), u(3)), QTime(u(5), u(6), u(7)));
}

std::vector<PlayRequest> PlaybackE2ETest::playRequests(uint32_t command) {
    std::vector<PlayRequest> out;
    for (const CameraMessage &m : received(zoctrl::IOTYPE_USER_IPCAM_PLAYRECORD_REQ)) {
        // Shorter payloads are passed over, which keeps the reads of bytes 4 to 7 and 12 to 19 in
        // bounds.
        if (m.payload.size() < 24)
            continue;
        const auto *b = reinterpret_cast<const uint8_t *>(m.payload.constData());
        const uint32_t c =
            uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
        if (c == command)
            out.push_back({c, timeOf(m.payload, 12)});
    }
    return out;
}

} // namespace liveviewtest
