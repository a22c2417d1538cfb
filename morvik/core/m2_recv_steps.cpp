#include "m2_recv_steps.h"

#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "statistics.h"

#include <cstring>
#include <new>

namespace morvik {
namespace {

constexpr uint32_t kAudioReadMs = 30;
constexpr uint32_t kVideoReadMs = 60;
constexpr uint32_t kNoReadyPollMs = 10;
// Audio frames are at most 1280 bytes: a buffer that holds one from the
// start never loses a frame to growing.
constexpr std::size_t kAudioBufStart = 2 * kAudioBufStep;
constexpr std::size_t kAudioBufCap = 4 * kAudioBufStep;

// 0 is a poll never set: due at once, whatever half of the clock's range
// now lies in.
bool due(uint32_t now, uint32_t at) {
    return at == 0 || static_cast<int32_t>(now - at) >= 0;
}

uint32_t stampOf(const HeldFrame &f) {
    return f.infoSize >= 16 ? wire::getU32(reinterpret_cast<const uint8_t *>(f.info) + 12) : 0;
}

// What a pass hands out with. The callbacks and user data are taken under
// the session lock once the pass has something to hand out, so a pass with
// nothing ready does not take it.
struct Ctx {
    Ctx(Record &rec, M2Client &canal) : r(rec), c(canal) {}
    Record &r;
    M2Client &c;
    const CanalReports &out() {
        if (!fetched) {
            reports = canalReports(r);
            fetched = true;
        }
        return reports;
    }

private:
    CanalReports reports;
    bool fetched = false;
};

void report(Ctx &x, int code, int value) {
    x.out().report(code, value);
}

void reportError(Ctx &x, int code) {
    x.out().fail(code);
}

// recvFrameData's read: the next video frame into the canal's buffer, the
// buffer grown up to the cap; a frame whose claim lies above it is skipped.
int readVideo(Ctx &x, HeldFrame &f) {
    M2Client &c = x.c;
    if (c.videoBuf.empty()) {
        try {
            c.videoBuf.resize(kVideoBufStep);
        } catch (const std::bad_alloc &) {
            reportError(x, AV_ER_MEM_INSUFF);
            return AV_ER_MEM_INSUFF;
        }
    }
    for (;;) {
        const int rc =
            avRecvFrameData2(x.r.index, c.videoBuf.data(), static_cast<int>(c.videoBuf.size()),
                             &f.actual, &f.expected, f.info, kFrameInfoBuf, &f.infoSize, &f.index);
        if (rc != AV_ER_BUFPARA_MAXSIZE_INSUFF)
            return rc;
        uint64_t need;
        uint32_t infoLen, frame;
        {
            SessionLock lock(*sessionApi());
            frame = x.r.video.expectedFrame;
            const auto [size, info] = x.r.videoQueue.frameInfo(frame);
            need = uint64_t{size} + info;
            infoLen = info;
        }
        if (need > kVideoBufCap || infoLen > kFrameInfoBuf + 8) {
            MV_LOG("recvFrameData [%d] frame[%u] of %llu bytes (info %u) above the cap, skipped",
                   x.r.index, frame, static_cast<unsigned long long>(need), infoLen);
            SessionLock lock(*sessionApi());
            if (dropFrame(x.r) != 0)
                return AV_ER_DATA_NOREADY; // dropped once it is whole
            continue;
        }
        while (c.videoBuf.size() < need) {
            const std::size_t next = grownVideoBuf(c.videoBuf.size());
            try {
                c.videoBuf.resize(next);
            } catch (const std::bad_alloc &) {
                reportError(x, AV_ER_MEM_INSUFF);
                return AV_ER_MEM_INSUFF;
            }
            MV_LOG("recvFrameData [%d] malloc m_videoBufSize[%d]", x.r.index,
                   static_cast<int>(c.videoBuf.size()));
        }
    }
}

int readAudio(Ctx &x, HeldFrame &f) {
    M2Client &c = x.c;
    if (c.audioBuf.empty()) {
        try {
            c.audioBuf.resize(kAudioBufStart);
        } catch (const std::bad_alloc &) {
            reportError(x, AV_ER_MEM_INSUFF);
            return AV_ER_MEM_INSUFF;
        }
    }
    std::memset(f.info, 0, 16);
    const int rc =
        avRecvAudioData(x.r.index, c.audioBuf.data(), static_cast<int>(c.audioBuf.size()), f.info,
                        kFrameInfoBuf, &f.index);
    if (rc == AV_ER_BUFPARA_MAXSIZE_INSUFF && c.audioBuf.size() < kAudioBufCap) {
        try {
            c.audioBuf.resize(c.audioBuf.size() + kAudioBufStep);
        } catch (const std::bad_alloc &) {
            reportError(x, AV_ER_MEM_INSUFF);
        }
    }
    f.actual = rc > 0 ? rc : 0;
    f.infoSize = rc > 0 ? 16 : 0; // the reader copies the frame's info; stamps need 16
    return rc;
}

// The callbacks' timing: a call of more than 29 ms is logged and reported.
void handVideo(Ctx &x, HeldFrame &f) {
    ++x.c.handedOut;
    const bool frame = f.result > 0;
    char *data = frame ? x.c.videoBuf.data() : nullptr;
    const bool meta = x.c.meta.has();
    const uint32_t t0 = nowMs();
    const bool called = meta ? x.c.meta.call(x.r.index, f.result, data, frame ? f.actual : 0,
                                             frame ? f.expected : 0, frame ? f.info : nullptr,
                                             frame ? f.infoSize : 0, f.index, x.out().user)
                             : x.c.video.call(x.r.index, f.result, data, frame ? f.actual : 0,
                                              frame ? f.expected : 0, frame ? f.info : nullptr,
                                              frame ? f.infoSize : 0, f.index, x.out().user);
    const uint32_t took = msSince(nowMs(), t0);
    f.held = false;
    if (!called || meta)
        return;
    if (frame) {
        statAdd(x.r, kCtVUserByte, static_cast<uint32_t>(f.actual));
        statAdd(x.r, kCtVFrame, 1);
    }
    if (took > kCallbackSlowMs) {
        MV_LOG("recvFrameData [%d] fnVideoRecvCB takeTime[%d]", x.r.index, static_cast<int>(took));
        report(x, -4, static_cast<int>(took));
    }
}

void handAudio(Ctx &x, HeldFrame &f) {
    ++x.c.handedOut;
    const bool frame = f.result > 0;
    const uint32_t t0 = nowMs();
    const bool called =
        x.c.audio.call(x.r.index, f.result, frame ? x.c.audioBuf.data() : nullptr,
                       frame ? f.actual : 0, frame ? f.info : nullptr, f.index, x.out().user);
    const uint32_t took = msSince(nowMs(), t0);
    f.held = false;
    if (!called)
        return;
    if (frame) {
        statAdd(x.r, kCtAUserByte, static_cast<uint32_t>(f.actual));
        statAdd(x.r, kCtAFrame, 1);
    }
    if (took > kCallbackSlowMs) {
        MV_LOG("recvAudioData [%d] fnAudioRecvCB takeTime[%d]", x.r.index, static_cast<int>(took));
        report(x, -5, static_cast<int>(took));
    }
}

// Far behind the highest frame seen: the server's buffer is cleaned.
void checkDelay(Ctx &x) {
    const uint32_t tolerance = x.c.frameDelayTolerance;
    if (tolerance == 0)
        return;
    uint32_t highest, expected, count;
    {
        SessionLock lock(*sessionApi());
        highest = x.r.video.highestFrame;
        expected = x.r.video.expectedFrame;
        count = x.r.videoQueue.count();
    }
    if (static_cast<int32_t>(highest - expected) <= static_cast<int32_t>(tolerance))
        return;
    MV_LOG("recvFrameData [%d] over a houdred frame waiting in queue, clean buffer "
           "nPacketCount[%d] maxFrmNo[%d] m_nExpectedFrmNo[%d] nClientFrameDelayTolerate[%d]\n",
           x.r.index, static_cast<int>(count), static_cast<int>(highest),
           static_cast<int>(expected), static_cast<int>(tolerance));
    if (!x.r.cleanRunning.load())
        MORVIK2_ClientCleanVideoBuf(x.r.index, 60, 1);
}

// A local clean drops one frame per pass until none is left.
void localCleanStep(Ctx &x) {
    int rc;
    {
        SessionLock lock(*sessionApi());
        rc = dropFrame(x.r);
    }
    if (rc != 0) {
        MV_LOG("MORVIK2_RecvTask [%d] Clean Local Buffer OK", x.r.index);
        x.c.localClean = false;
    }
}

// Reads one frame into f; true when a frame (or a failure to hand out) is
// held.
bool fill(Ctx &x, HeldFrame &f, bool video) {
    if (f.held)
        return true;
    const int rc = video ? readVideo(x, f) : readAudio(x, f);
    // An audio read of 0 is acknowledged audio waiting for a lost frame: no
    // frame to hand out, and reading again at once would only spin.
    if (rc == AV_ER_DATA_NOREADY || (!video && rc == 0)) {
        if (video)
            checkDelay(x);
        return false;
    }
    f.result = rc;
    f.stamp = rc > 0 ? stampOf(f) : 0;
    f.held = true;
    return true;
}

void handOutHeld(Ctx &x) {
    if (x.c.heldAudio.held)
        handAudio(x, x.c.heldAudio);
    if (x.c.heldVideo.held)
        handVideo(x, x.c.heldVideo);
}

// Step 5: audio and video for up to 30 ms, in step by their stamps.
void syncStep(Ctx &x) {
    M2Client &c = x.c;
    const uint32_t start = nowMs();
    for (;;) {
        const uint32_t now = nowMs();
        if (msSince(now, start) >= kAudioReadMs)
            break;
        const bool v = !c.localClean && fill(x, c.heldVideo, true);
        const bool a = fill(x, c.heldAudio, false);
        // A failure goes out at once, outside the stamps' order.
        if (v && c.heldVideo.result <= 0) {
            handVideo(x, c.heldVideo);
            continue;
        }
        if (a && c.heldAudio.result <= 0) {
            handAudio(x, c.heldAudio);
            continue;
        }
        const TimeSync::Pick pick = c.sync.pick(now, v, c.heldVideo.stamp, a, c.heldAudio.stamp);
        if (pick == TimeSync::kWait)
            break;
        if (pick == TimeSync::kGiveUpClock || pick == TimeSync::kGiveUpStreams) {
            if (pick == TimeSync::kGiveUpClock)
                MV_LOG("MORVIK2_RecvTask [%d] Give up doing time sync clock[%d] videoPTS[%d] "
                       "audioPTS[%d]",
                       x.r.index, static_cast<int>(c.sync.position(now)),
                       static_cast<int>(c.heldVideo.stamp), static_cast<int>(c.heldAudio.stamp));
            else
                MV_LOG("MORVIK2_RecvTask [%d] Give up doing time sync m_lastVideoTime[%d] "
                       "m_lastAudioTime[%d]",
                       x.r.index, static_cast<int>(c.sync.lastVideo()),
                       static_cast<int>(c.sync.lastAudio()));
            c.timeSync = false;
            c.sync.reset();
            handOutHeld(x);
            break;
        }
        const bool video = pick == TimeSync::kVideo;
        HeldFrame &f = video ? c.heldVideo : c.heldAudio;
        c.sync.handed(video, f.stamp);
        if (video)
            handVideo(x, f);
        else
            handAudio(x, f);
    }
}

// Step 6: audio, then video, each while it has frames and for a bounded time.
void plainStep(Ctx &x) {
    M2Client &c = x.c;
    // The clock is read only for a stream that has a callback.
    const bool audio = c.audio.has();
    const uint32_t now = audio ? nowMs() : 0;
    c.pollDeferred = audio && !due(now, c.nextAudioPoll);
    if (audio && due(now, c.nextAudioPoll)) {
        while (msSince(nowMs(), now) < kAudioReadMs) {
            if (!fill(x, c.heldAudio, false)) {
                c.nextAudioPoll = nowMs() + kNoReadyPollMs;
                break;
            }
            const int rc = c.heldAudio.result;
            handAudio(x, c.heldAudio);
            if (rc < 0)
                break;
        }
    }
    const bool video = !c.localClean && (c.video.has() || c.meta.has());
    if (video && !due(nowMs(), c.nextVideoPoll)) {
        c.pollDeferred = true;
    } else if (video) {
        const uint32_t t0 = nowMs();
        while (msSince(nowMs(), t0) < kVideoReadMs) {
            if (!fill(x, c.heldVideo, true)) {
                c.nextVideoPoll = nowMs() + kNoReadyPollMs;
                break;
            }
            const int rc = c.heldVideo.result;
            handVideo(x, c.heldVideo);
            // Gaps are handed on and reading goes on; other failures wait.
            if (rc < 0 && rc != AV_ER_INCOMPLETE_FRAME && rc != AV_ER_LOSED_THIS_FRAME)
                break;
        }
    }
}

} // namespace

void recvFrames(Record &r) {
    M2Client &c = r.m2c;
    Ctx x{r, c};
    if (c.localClean)
        localCleanStep(x);
    // A sync switched on starts again from the frames that come next.
    if (c.timeSync && !c.syncActive)
        c.sync.reset();
    c.syncActive = c.timeSync;
    if (c.timeSync && c.video.has() && c.audio.has()) {
        syncStep(x);
        return;
    }
    // Frames held by a sync that has ended go out first.
    handOutHeld(x);
    plainStep(x);
}

} // namespace morvik
