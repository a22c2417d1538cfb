// The steps of a send-task pass by congestion mode, and the frame steps that
// take video and audio from the prebuffers: frames that waited too long are
// dropped, frames the resend buffer refused are held back for a while.
#include "clock.h"
#include "ioctrl_pass.h"
#include "library.h"
#include "log.h"
#include "m2_server.h"
#include "statistics.h"

namespace morvik {
namespace {

constexpr int kMaxVideoResendsPerStep = 10;

// Past the budget, or the canal was stopped by a callback of this pass.
bool over(const Record &r, const Pass &p) {
    return canalGone(r, p) || static_cast<int32_t>(nowMs() - p.end) > 0;
}

// The oldest queued item waited longer than the time since the last pass.
bool due(const Prebuffer &pre, const Pass &p) {
    uint32_t stamp = 0;
    return pre.frontStamp(stamp) && msSince(nowMs(), stamp) > p.elapsed;
}

enum FrameResult { kNothing, kDone, kHeld };

struct FrameKind {
    Prebuffer Record::*pre;
    std::optional<Prebuffer::Item> M2Server::*held;
    StatKind drop;
    bool video;
};
const FrameKind kVideoKind{&Record::videoPre, &M2Server::heldVideo, kStVDropByte, true};
const FrameKind kAudioKind{&Record::audioPre, &M2Server::heldAudio, kStADropByte, false};

// The frames dropped with it (video), which are useless up to the next key
// frame.
std::size_t dropFrame(Record &r, const FrameKind &k, const Prebuffer::Item &it) {
    statAdd(r, k.drop, static_cast<uint32_t>(it.data.size()));
    if (!k.video)
        return 0;
    std::size_t frames = 0;
    const uint64_t more = r.videoPre.seekKeyFrame(r.index, &frames);
    if (more)
        statAdd(r, kStVDropByte, static_cast<uint32_t>(std::min<uint64_t>(more, UINT32_MAX)));
    return frames;
}

FrameResult frameStep(Record &r, const Pass &p, const FrameKind &k) {
    M2Server &m = r.m2s;
    std::optional<Prebuffer::Item> it;
    {
        std::lock_guard<std::mutex> g(m.heldMtx);
        it = std::move(m.*k.held);
        (m.*k.held).reset();
    }
    if (!it)
        it = (r.*k.pre).take();
    if (!it)
        return kNothing;
    const uint32_t now = nowMs();
    if (frameTooOld(now, it->stamp, p.mode)) {
        MV_LOG(k.video ? "avSendVideoBlock [%d] nowTime[%u] frameTime[%u] Delay over %u ms"
                       : "avSendAudioBlock [%d] nowTime[%u] audioTime[%u] Delay over %u ms",
               r.index, now, it->stamp, kMaxFrameWaitMs);
        const std::size_t more = dropFrame(r, k, *it);
        (k.video ? m.ageDroppedVideo : m.ageDroppedAudio) += static_cast<uint32_t>(1 + more);
        return kDone;
    }
    uint8_t info[16];
    buildFrameInfo(info, it->codec, it->flags, it->stamp);
    const char *data = reinterpret_cast<const char *>(it->data.data());
    const int size = static_cast<int>(it->data.size());
    const int rc = k.video ? avSendFrameData(r.index, data, size, info, sizeof info)
                           : avSendAudioData(r.index, data, size, info, sizeof info);
    if (canalGone(r, p))
        return kNothing; // a level report stopped the canal
    if (!k.video)
        MV_VLOG("avSendAudioBlock avCanal[%d] i_frmNo[%u] timestamp[%u] i_buffer[%u] sendtime[%u] "
                "avSendAudioData ret[%d]\n",
                r.index, it->number, it->stamp, static_cast<unsigned>(size), now, rc);
    if (rc == 0 || rc == AV_ER_DASA_CLEAN_BUFFER) {
        (k.video ? m.lastVideoStamp : m.lastAudioStamp) = it->stamp;
        if (rc == AV_ER_DASA_CLEAN_BUFFER) {
            // The frame went out; the adaptive sender asks for a clean.
            reportStatus(r, 9, 0);
            if (canalGone(r, p))
                return kNothing;
            serverClean(r.index, 60, 2);
        }
        return kDone;
    }
    if (k.video || rc != AV_ER_EXCEED_MAX_SIZE)
        MV_LOG(k.video ? "avSendVideoBlock [%d] avSendFrameData ret[%d]"
                       : "avSendAudioBlock [%d] avSendAudioData ret[%d]",
               r.index, rc);
    if (rc == AV_ER_EXCEED_MAX_SIZE && holdBack(now, it->stamp, p.mode)) {
        std::lock_guard<std::mutex> g(m.heldMtx);
        m.*k.held = std::move(it);
        return kHeld;
    }
    if (rc == kSessNoFreeId) {
        reportError(r, rc);
        if (canalGone(r, p))
            return kNothing;
    }
    dropFrame(r, k, *it);
    return kDone;
}

// A frame held back or prebuffered.
bool queued(Record &r, const FrameKind &k) {
    if (!(r.*k.pre).empty())
        return true;
    std::lock_guard<std::mutex> g(r.m2s.heldMtx);
    return (r.m2s.*k.held).has_value();
}

// One frame, then further frames while they are due and the pass has time.
void frames(Record &r, const Pass &p, const FrameKind &k) {
    if (!queued(r, k) || over(r, p) || frameStep(r, p, k) != kDone)
        return;
    while (!over(r, p) && due(r.*k.pre, p))
        if (frameStep(r, p, k) != kDone)
            return;
}

// An empty queue is passed over without the session lock: the network
// thread and every other canal's pass take it too.
int videoResends(Record &r, const Pass &p, int maxSent) {
    if (r.m2s.videoResends.empty() || over(r, p))
        return 0;
    SessionLock lock(*sessionApi());
    return videoResendStep(r, p.end, maxSent);
}

void audioResends(Record &r, const Pass &p) {
    if (r.m2s.audioResends.empty() || over(r, p))
        return;
    SessionLock lock(*sessionApi());
    audioResendStep(r, p.end);
}

} // namespace

void buildFrameInfo(uint8_t out[16], uint16_t codec, uint8_t flags, uint32_t stamp) {
    std::fill(out, out + 16, 0);
    wire::putU16(out, codec);
    out[2] = flags;
    out[4] = static_cast<uint8_t>(std::min(connectedClients(), 255));
    wire::putU32(out + 12, stamp);
}

void modeStep(Record &r, const Pass &p) {
    ioctrlStep(r);
    if (canalGone(r, p))
        return;
    switch (p.mode) {
    case MORVIK2_CONGESTION_CTRL_VIDEO_FIRST:
        if (videoResends(r, p, kMaxVideoResendsPerStep) > kMaxVideoResendsPerStep)
            return;
        frames(r, p, kVideoKind);
        audioResends(r, p);
        frames(r, p, kAudioKind);
        break;
    case MORVIK2_CONGESTION_CTRL_RESEND_FIRST:
        audioResends(r, p);
        if (videoResends(r, p, kMaxVideoResendsPerStep) > kMaxVideoResendsPerStep)
            return;
        if (!canalGone(r, p) && r.audioV2Possible && !r.audioV2InUse)
            avServEnableAudioV2(r.index);
        frames(r, p, kAudioKind);
        frames(r, p, kVideoKind);
        break;
    case MORVIK2_CONGESTION_CTRL_META:
        audioResends(r, p);
        videoResends(r, p, 0);
        break;
    default: // audio first, and direct sending, whose steps are the same
        audioResends(r, p);
        frames(r, p, kAudioKind);
        if (videoResends(r, p, 0) == 0)
            frames(r, p, kVideoKind);
        break;
    }
}

} // namespace morvik
