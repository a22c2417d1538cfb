// Second-generation client calls on a canal: registrations, starting and
// stopping the streams, time sync and the cleans.
#include "clock.h"
#include "handlers.h"
#include "ioctrl_pass.h"
#include "library.h"
#include "log.h"
#include "m2_client.h"

namespace morvik {
namespace {

// The camera's stream commands (the device's control-message table).
constexpr uint32_t kIpcamStart = 0x01FF;
constexpr uint32_t kIpcamStop = 0x02FF;
constexpr uint32_t kIpcamAudioStart = 0x0300;
constexpr uint32_t kIpcamAudioStop = 0x0301;
constexpr uint32_t kDefaultCleanSec = 10;

// Looks up an in-use canal and leaves its record in r, returning 0 or an error code. With
// checkClose set, a canal for which closeCode gives a code is refused too; the stream start and
// stop calls leave that test out.
int clientRecord(const CallScope &scope, int canal, Record *&r, bool checkClose) {
    if (int code = openCall(scope, canal, r, false, kRecordInUse))
        return code;
    return checkClose ? closeCode(*r) : 0;
}

// The stream commands carry {u32 channel, 4 zero bytes}.
int sendCommand(Record &r, uint32_t ioType, uint32_t channel) {
    // The array starts zeroed, so writing the channel into the first four bytes leaves the other
    // four at zero.
    uint8_t data[8] = {};
    wire::putU32(data, channel);
    return putIoctrl(r, ioType, data, sizeof data, nullptr);
}

// Sends a zero delay ahead of the stream command. The command goes out even when the delay message
// fails, but that first failure is still what the caller gets back.
int sendDelayAndCommand(Record &r, uint32_t ioType, uint32_t channel) {
    const uint8_t delay[2] = {};
    const int first = putIoctrl(r, IOTYPE_INNER_SND_DATA_DELAY, delay, sizeof delay, nullptr);
    const int second = sendCommand(r, ioType, channel);
    return first < 0 ? first : second;
}

} // namespace
} // namespace morvik

using namespace morvik;

extern "C" {

MORVIK_API int MORVIK2_RegClientStatusCB(int canal, MORVIK2_StatusCB statusCb) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, false))
        return code;
    // The status callback and user data are read under the session lock by canalReports, so they
    // are written under it as well.
    SessionLock lock(*sessionApi());
    r->canal.statusCb = statusCb;
    wakeRecv(*r);
    return 0;
}

MORVIK_API int MORVIK2_RegRecvMetaCB(int canal, MORVIK2_VideoCB metaCb) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, true))
        return code;
    if (metaCb)
        r->m2c.meta.set(metaCb);
    else
        r->m2c.meta.clear();
    wakeRecv(*r);
    return 0;
}

MORVIK_API int MORVIK2_RegRecvIoCtrlCB(int canal, MORVIK2_IoCtrlCB ioctrlCb) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, true))
        return code;
    // Control messages are delivered under the session lock, so a new callback cannot be swapped
    // in halfway through a delivery.
    SessionLock lock(*sessionApi());
    r->m2c.ioctrlCb = ioctrlCb;
    wakeRecv(*r);
    return 0;
}

MORVIK_API int MORVIK2_RegUserData(int canal, void *userData) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, true))
        return code;
    SessionLock lock(*sessionApi());
    r->canal.userData = userData;
    wakeRecv(*r);
    return 0;
}

MORVIK_API int MORVIK2_StartRecvFrame(int canal, uint32_t channel, MORVIK2_VideoCB videoCb) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, false))
        return code;
    // The callback is in place before the start command leaves, so the first frames sent in answer
    // find it. It stays registered if the command fails.
    r->m2c.video.set(videoCb);
    wakeRecv(*r);
    return sendDelayAndCommand(*r, kIpcamStart, channel);
}

MORVIK_API int MORVIK2_StopRecvFrame(int canal, uint32_t channel) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, false))
        return code;
    // The result is kept until after the clear, so a failed stop command still removes the
    // callback and is still reported.
    const int rc = sendCommand(*r, kIpcamStop, channel);
    // Always cleared, also while the callback runs (then waited for).
    r->m2c.video.clear();
    return rc;
}

MORVIK_API int MORVIK2_StartRecvAudio(int canal, uint32_t channel, MORVIK2_AudioCB audioCb) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, false))
        return code;
    r->m2c.audio.set(audioCb);
    wakeRecv(*r);
    return sendDelayAndCommand(*r, kIpcamAudioStart, channel);
}

MORVIK_API int MORVIK2_StopRecvAudio(int canal, uint32_t channel) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, false))
        return code;
    const int rc = sendCommand(*r, kIpcamAudioStop, channel);
    // When called from outside the audio callback, this returns after a running call has ended;
    // from inside it, clear does not wait.
    r->m2c.audio.clear();
    return rc;
}

MORVIK_API int MORVIK2_ClientSetAVTimeSync(int canal, int on) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, false))
        return code;
    if (on != 0 && on != 1)
        return AV_ER_INVALID_ARG;
    r->m2c.timeSync = on == 1;
    wakeRecv(*r);
    return 0;
}

// A clean with cleanServer other than 1 only marks the canal for its receive thread and returns at
// once. A server clean sends a message and holds cleanRunning meanwhile, so a second clean of
// either kind is answered as busy.
MORVIK_API int MORVIK2_ClientCleanVideoBuf(int canal, uint32_t timeoutSec, int cleanServer) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = clientRecord(scope, canal, r, false))
        return code;
    if (r->cleanRunning.load())
        return AV_ER_CLEANBUF_BUSY;
    if (cleanServer != 1) {
        r->m2c.localClean = true;
        wakeRecv(*r);
        return 0;
    }
    // The load above is just an early test. The exchange claims the clean, so of two callers that
    // both passed that test one gets through.
    if (r->cleanRunning.exchange(true))
        return AV_ER_CLEANBUF_BUSY;
    {
        SessionLock lock(*sessionApi());
        r->clean.cleanLastResend = 0;
        // The product is formed in 64 bits, since 5,000,000 seconds is already 5,000,000,000 ms
        // and would not fit in 32. A timeout of 0 means 10 seconds.
        r->clean.cleanDeadline =
            deadlineAfter(nowMs(), uint64_t{timeoutSec ? timeoutSec : kDefaultCleanSec} * 1000);
    }
    // The inner message is written once and kept; the receive thread writes
    // it again until it is acknowledged.
    const int rc = clientCleanVideo(*r, true);
    // After a failed write, or on a canal without resend, the clean is over here. Leaving the flag
    // set would make later cleans report busy.
    if (rc < 0 || !r->resend)
        r->cleanRunning = false;
    wakeRecv(*r);
    return rc < 0 ? rc : 0;
}

MORVIK_API int MORVIK2_ClientCleanAudioBuf(int canal) {
    return avClientCleanAudioBuf(canal);
}

// Cleans video first and leaves the audio untouched if that fails. The timeout and cleanServer
// apply to the video part only.
MORVIK_API int MORVIK2_ClientCleanBuf(int canal, uint32_t timeoutSec, int cleanServer) {
    const int rc = MORVIK2_ClientCleanVideoBuf(canal, timeoutSec, cleanServer);
    return rc < 0 ? rc : MORVIK2_ClientCleanAudioBuf(canal);
}

} // extern "C"
