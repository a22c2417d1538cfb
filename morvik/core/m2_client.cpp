/*
 * Keeps the parts of a client canal that its start calls and its receive thread share: the reset,
 * the per-session flags of the non-blocking login, the stored login packet and the delivery of
 * control messages.
 */
#include "m2_client.h"

#include "record.h"
#include "session_api.h"

#include <array>

namespace morvik {
namespace {

constexpr int kSessionFlags = 128;
std::array<std::atomic<bool>, kSessionFlags> g_asyncLogin{};

} // namespace

void M2Client::reset() {
    // The slots are dropped, not cleared, because clear can wait for a running callback and the
    // reset must not block.
    video.drop();
    audio.drop();
    meta.drop();
    ioctrlCb = nullptr;
    loginPending = false;
    loginReported = false;
    loginDeadline = 0;
    loginLastWrite = 0;
    loginPacket.clear();
    loginPacket.shrink_to_fit();
    localClean = false;
    timeSync = false;
    sync.reset();
    syncActive = false;
    nextAudioPoll = 0;
    nextVideoPoll = 0;
    frameDelayTolerance = 0;
    lastFailure = 0;
    handedOut = 0;
    pollDeferred = false;
    heldVideo.held = false;
    heldAudio.held = false;
    // The buffers belong to the thread, which may still be ending.
}

void setAsyncLogin(int sid, bool on) {
    // Ids outside 0 to 127 are ignored here and read as off in asyncLogin.
    if (sid >= 0 && sid < kSessionFlags)
        g_asyncLogin[static_cast<std::size_t>(sid)] = on;
}

bool asyncLogin(int sid) {
    return sid >= 0 && sid < kSessionFlags && g_asyncLogin[static_cast<std::size_t>(sid)].load();
}

bool asyncLoginSidOk(int sid) {
    return sid >= 0 && sid < kSessionFlags;
}

void startAudioReader(Record &r) {
    r.audio.firstAudioRead = true;
}

void keepLoginPacket(Record &r, wire::Bytes pkt) {
    startAudioReader(r);
    M2Client &c = r.m2c;
    c.loginPacket = std::move(pkt);
    c.loginPending = true;
    c.loginReported = false;
    c.loginLastWrite = 0;
}

CanalReports canalReports(Record &r) {
    // The lock covers just the copying, so the caller can run the callbacks after it is released.
    SessionLock lock(*sessionApi());
    return {r.index, r.canal.statusCb, r.canal.errorCb, r.canal.userData, r.ident.channel};
}

bool deliverIoctrl(Record &r, uint32_t ioType, const uint8_t *data, int len) {
    MORVIK2_IoCtrlCB fn = r.m2c.ioctrlCb;
    if (!fn)
        return false;
    // A length of 0 or less reaches the callback as a null pointer with length 0.
    fn(ioType, r.index, ioType, len > 0 ? reinterpret_cast<const char *>(data) : nullptr,
       len > 0 ? len : 0, r.canal.userData);
    return true;
}

} // namespace morvik
