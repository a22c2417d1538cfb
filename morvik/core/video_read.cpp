// The frame readers of a client. They never wait: a frame that is not
// complete yet gives AV_ER_DATA_NOREADY and the caller polls again.
#include "clock.h"
#include "handlers.h"
#include "library.h"
#include "log.h"
#include "statistics.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvik {
namespace {

constexpr uint64_t kMaxBufBytes = 64ull * 1024 * 1024;

// Gives the first reason why reading must stop, or 0. The caller holds the session lock.
int sessionCheck(Record &r, const char *name) {
    if (int code = closeCode(r))
        return code;
    const int st = sessionApi()->checkStatus(r.sid);
    // The record's flag or the live status is enough, so an end noted earlier still counts when
    // the status no longer shows it. When several apply, the order of these tests decides which
    // code the caller sees.
    if (r.remoteClosed || st == kSessClosedByRemote)
        return AV_ER_SESSION_CLOSE_BY_REMOTE;
    if (r.remoteTimeout || st == kSessRemoteTimeout)
        return AV_ER_REMOTE_TIMEOUT_DISCONNECT;
    if (r.invalidSid || st == kSessInvalidSid)
        return AV_ER_INVALID_SID;
    // Other session errors go to the caller unchanged, and only a healthy session gets as far as
    // the record's flags.
    if (st < 0)
        return st;
    if (int code = flagCode(r)) {
        MV_LOG("%s(.),[%d]=%d: _checkAVClientStoped(.)=%d", name, r.index, code, code);
        return code;
    }
    return 0;
}

// Frames given up without resend: a block two frames on, or more than three
// blocks of later frames.
bool giveUpWithoutResend(Record &r, uint32_t e) {
    if (r.videoQueue.frameNodeCount(e + 2) > 0)
        return true;
    // Frame e + 2 adds nothing here after the test above. With 9 blocks queued, 3 of frame e and 2
    // of frame e + 1, 4 remain and the frame is given up; with 8 queued it is not.
    const uint32_t near = r.videoQueue.frameNodeCount(e) + r.videoQueue.frameNodeCount(e + 1) +
                          r.videoQueue.frameNodeCount(e + 2);
    return r.videoQueue.count() - near > 3;
}

// Where readFrame puts its results. data receives the frame with its info directly behind it, so
// dataMax must cover both. actual, expected and actualInfo may be null; index may not, and data
// may be null only when dropping.
struct FrameOut {
    char *data;
    int dataMax;
    int *actual;
    int *expected;
    uint8_t *info;
    int infoMax; // of the internal info buffer
    int *actualInfo;
    uint32_t *index;
};

// The core of avRecvFrameData2; drop: take the frame without copying.
int readFrame(Record &r, FrameOut &o, bool drop) {
    // The index is set on each path, so the caller learns which frame a failure concerns.
    const uint32_t e = r.video.expectedFrame;
    *o.index = e;
    if (r.video.waitFirstBlock)
        return AV_ER_DATA_NOREADY;
    if (r.resend)
        resendPass(r);
    // Polling drives the resend requests: from here on, with resend on, each return of
    // AV_ER_DATA_NOREADY is preceded by checkResendRequest.
    if (r.videoQueue.count() == 0) {
        if (r.resend)
            checkResendRequest(r);
        MV_VLOG("AV_ER_DATA_NOREADY(-20012)(0) avChannel[%d] vexoSID[%d] vexoChannel[%u] "
                "Resend[%u] PacketCount[%u]",
                r.index, r.sid.load(), r.ident.channel, r.resend ? 1u : 0u, 0u);
        return AV_ER_DATA_NOREADY;
    }
    const uint32_t have = r.videoQueue.frameNodeCount(e);
    if (have == 0) {
        if (r.resend) {
            checkResendRequest(r);
            return AV_ER_DATA_NOREADY;
        }
        // Without resend a wholly missing frame is skipped once more than four blocks are waiting.
        // One frame is skipped per call: if 7 is expected and only blocks of frame 10 are queued,
        // three calls report 7, 8 and 9 as lost.
        if (r.videoQueue.count() > 4) {
            MV_LOG("####Lost!!! Fifo count[%u] m_nExpectedFrmNo[%u]\n", r.videoQueue.count(), e);
            statAdd(r, kCtVDropByte, static_cast<uint32_t>(r.videoQueue.removeBefore(e)));
            r.video.expectedFrame = e + 1;
            r.video.readerCalls = 0;
            return AV_ER_LOSED_THIS_FRAME;
        }
        return AV_ER_DATA_NOREADY;
    }
    const auto [frameSize, infoSize] = r.videoQueue.frameInfo(e);
    // Summed in 64 bits so that a large frame size cannot wrap and pass the buffer test.
    const uint64_t total = uint64_t{frameSize} + infoSize;
    // The frame stays queued and expected, so a call with a larger buffer gets the same frame. A
    // frame of 1000 bytes with 16 of info needs 1016.
    if (!drop && (static_cast<uint64_t>(o.dataMax) < total || infoSize > o.infoMax)) {
        MV_LOG("avRecvFrameData2(.),[%d]=%d: nFrmNo=%u,AV_ER_BUFPARA_MAXSIZE_INSUFF, nFrmSize=%u, "
               "inBufSize=%d",
               r.index, AV_ER_BUFPARA_MAXSIZE_INSUFF, e, frameSize, o.dataMax);
        return AV_ER_BUFPARA_MAXSIZE_INSUFF;
    }
    if (o.actual)
        *o.actual = 0;
    if (o.expected)
        *o.expected = static_cast<int>(frameSize);
    const uint32_t blocks = static_cast<uint32_t>(wire::blockCount(frameSize, infoSize));
    bool givenUp = false;
    // With resend on, an incomplete frame is waited for; without it, the frame is either waited
    // for or given up and copied with gaps.
    if (have < blocks) {
        if (r.resend || !giveUpWithoutResend(r, e)) {
            if (r.resend)
                checkResendRequest(r);
            return AV_ER_DATA_NOREADY;
        }
        statAdd(r, kCtVDropByte, static_cast<uint32_t>(r.videoQueue.removeBefore(e)));
        givenUp = true;
    }
    // With resend on, this function clears out older leftovers only at frame numbers divisible by
    // 30.
    if (r.resend && e % 30 == 0)
        statAdd(r, kCtVDropByte, static_cast<uint32_t>(r.videoQueue.removeBefore(e)));

    Chain chain = r.videoQueue.getFrame(e);
    int copied = 0;
    bool infoPresent = false;
    // Blocks missing from a frame that was given up then read as zeros, not as whatever the
    // caller's buffer held.
    if (!drop)
        std::memset(o.data, 0, static_cast<std::size_t>(total));
    int lastPos = -1;
    for (const NodePtr &n : chain) {
        // A position past the last block would make total - off wrap around. A repeated block
        // would be counted twice in copied; comparing with the previous position alone relies on
        // the chain being ordered by position.
        if (n->pos >= blocks || static_cast<int>(n->pos) == lastPos)
            continue;
        lastPos = n->pos;
        const uint64_t off = uint64_t{n->pos} * wire::kBlockSize;
        // The last block is cut at the end of the frame: if blocks were 1000 bytes and total 2500,
        // position 2 would start at 2000 and give at most 500.
        const std::size_t len =
            static_cast<std::size_t>(std::min<uint64_t>(n->size(), total - off));
        if (!drop)
            std::memcpy(o.data + off, n->data.data(), len);
        copied += static_cast<int>(len);
        if (n->small != 0 && n->pos == blocks - 1)
            infoPresent = true;
    }
    int infoLen = 0;
    if (infoPresent) {
        // Up to here copied includes the info, which travels in the same blocks: 1016 bytes with
        // 16 of info leave a frame of 1000.
        copied -= infoSize;
        infoLen = infoSize;
        if (!drop)
            std::memcpy(o.info, o.data + frameSize, infoSize);
    }
    if (drop)
        statAdd(r, kCtVDropByte, static_cast<uint32_t>(copied));
    if (o.actual)
        *o.actual = copied;
    if (o.actualInfo)
        *o.actualInfo = infoLen;
    r.video.readerCalls = 0;
    // An incomplete frame is passed over as well, so the next call looks at the following one.
    r.video.expectedFrame = e + 1;
    // The data and sizes are already filled in, so the caller gets what arrived together with the
    // error.
    if (givenUp) {
        MV_LOG("[avRecvFrameData2] AV_ER_INCOMPLETE_FRAME nFrmNo[%u] FrmSize[%u] "
               "LostPacketCnt[%u]",
               e, frameSize, blocks - static_cast<uint32_t>(chain.size()));
        return AV_ER_INCOMPLETE_FRAME;
    }
    return copied;
}

} // namespace

// Drops the expected frame as the reader would take it (local clean).
int dropFrame(Record &r) {
    uint32_t index = 0;
    int actual = 0, expected = 0, infoLen = 0;
    uint8_t info[8];
    // Null data and an info limit of 0 are fine, because dropping skips the size test and the
    // copies.
    FrameOut o{nullptr, 0, &actual, &expected, info, 0, &infoLen, &index};
    const int rc = readFrame(r, o, true);
    // A negative code does not mean nothing moved: AV_ER_LOSED_THIS_FRAME and
    // AV_ER_INCOMPLETE_FRAME also step past the frame, AV_ER_DATA_NOREADY does not.
    return rc >= 0 ? 0 : rc;
}

// Audio with video, for a reader of audio alone: takes the expected frame
// when it is a complete audio frame carried on the video path, and leaves
// real video frames queued for the video reader.
void takeCarriedAudio(Record &r) {
    const uint32_t e = r.video.expectedFrame;
    const auto [frameSize, infoSize] = r.videoQueue.frameInfo(e);
    const uint32_t blocks = static_cast<uint32_t>(wire::blockCount(frameSize, infoSize));
    // Everything up to the magic test only looks at the queue, because a frame once read could not
    // be left for the video reader.
    if (r.video.waitFirstBlock || infoSize < 8 || frameSize > wire::kMaxAudioFrame ||
        r.videoQueue.frameNodeCount(e) < blocks)
        return;
    // The info's first four bytes, which may straddle two blocks.
    uint8_t magic[4];
    for (uint32_t k = 0; k < 4; ++k) {
        // The info starts at offset frameSize of the joined blocks. If blocks were 1000 bytes and
        // frameSize 998, two bytes would come from the end of block 0 and two from the start of
        // block 1.
        const uint32_t off = frameSize + k;
        bool got = false;
        r.videoQueue.findNode(e, static_cast<uint16_t>(off / wire::kBlockSize), [&](BlockNode &n) {
            if (off % wire::kBlockSize < n.size()) {
                magic[k] = n.data[off % wire::kBlockSize];
                got = true;
            }
        });
        if (!got)
            return;
    }
    if (wire::getU32(magic) != AV_AUDIO_IN_VIDEO_MAGIC)
        return;
    // Room for frame and info together, so readFrame's size test cannot refuse the frame.
    std::vector<char> data(std::size_t{frameSize} + infoSize);
    std::vector<uint8_t> info(infoSize);
    uint32_t index = 0;
    int actual = 0, expected = 0, infoLen = 0;
    FrameOut o{data.data(), static_cast<int>(data.size()), &actual,  &expected,
               info.data(), static_cast<int>(info.size()), &infoLen, &index};
    if (readFrame(r, o, false) >= 0 && infoLen >= 8)
        storeCarriedAudio(r, reinterpret_cast<uint8_t *>(data.data()),
                          static_cast<std::size_t>(actual), info.data(),
                          static_cast<std::size_t>(infoLen));
}

} // namespace morvik

using namespace morvik;

extern "C" {

MORVIK_API int avRecvFrameData2(int avIndex, char *frameData, int frameDataMaxSize,
                                int *actualFrameSize, int *expectedFrameSize, char *frameInfo,
                                int frameInfoMaxSize, int *actualFrameInfoSize,
                                uint32_t *frameIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r,
                            !frameData || frameDataMaxSize <= 0 || !actualFrameSize ||
                                !expectedFrameSize || !frameIndex || frameInfoMaxSize < 0 ||
                                (frameInfoMaxSize > 0 && !frameInfo)))
        return code;
    // The 8 extra bytes let info slightly longer than the caller's buffer through, to be cut when
    // copied out, and leave room to recognise carried audio when the caller wants no info. With a
    // limit of 12, info of 16 passes: the caller gets 12 bytes and the reported length is 16.
    std::vector<uint8_t> info(static_cast<std::size_t>(frameInfoMaxSize) + 8);
    SessionApi *s = sessionApi();
    SessionLock lock(*s);
    // openCall ran before the session lock was held, so the record is tested again under it.
    if (!r->inUse)
        return AV_ER_INVALID_ARG;
    if (int code = sessionCheck(*r, "avRecvFrameData2"))
        return code;
    const bool carried = r->resend && r->audioWithVideo;
    if (carried)
        r->audio.videoReadDone = true;
    int infoLen = 0;
    for (;;) {
        FrameOut o{frameData,   frameDataMaxSize,     actualFrameSize, expectedFrameSize,
                   info.data(), frameInfoMaxSize + 8, &infoLen,        frameIndex};
        int rc = readFrame(*r, o, false);
        if (rc < 0) {
            if (actualFrameInfoSize)
                *actualFrameInfoSize = infoLen;
            return rc;
        }
        // The frame was audio: it goes to the audio side and the caller is told to poll again.
        // readFrame has already moved on, so the next call sees the following frame, but frameData
        // has been overwritten with the audio.
        if (carried && infoLen >= 8 && wire::getU32(info.data()) == AV_AUDIO_IN_VIDEO_MAGIC) {
            storeCarriedAudio(*r, reinterpret_cast<uint8_t *>(frameData),
                              static_cast<std::size_t>(*actualFrameSize), info.data(),
                              static_cast<std::size_t>(infoLen));
            return AV_ER_DATA_NOREADY;
        }
        // Takes the audio frames out of the numbering the caller sees: frame 12 with carriedAudio
        // at 5 is reported as 7. The error returns above give the unadjusted number.
        if (carried)
            *frameIndex -= r->video.carriedAudio;
        if (actualFrameInfoSize)
            *actualFrameInfoSize = infoLen;
        if (frameInfo && frameInfoMaxSize > 0)
            std::memcpy(frameInfo, info.data(),
                        static_cast<std::size_t>(std::min(infoLen, frameInfoMaxSize)));
        return rc;
    }
}

MORVIK_API int avRecvFrameData(int avIndex, char *frameData, int frameDataMaxSize, char *frameInfo,
                               int frameInfoMaxSize, uint32_t *frameIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, avIndex, r,
                            !frameData || frameDataMaxSize <= 0 || !frameIndex ||
                                frameInfoMaxSize < 0 || (frameInfoMaxSize > 0 && !frameInfo)))
        return code;
    // Handed over before the session lock is taken here, since avRecvFrameData2 takes it itself.
    if (r->resend && r->audioWithVideo) {
        int actual = 0, expected = 0, infoLen = 0;
        return avRecvFrameData2(avIndex, frameData, frameDataMaxSize, &actual, &expected, frameInfo,
                                frameInfoMaxSize, &infoLen, frameIndex);
    }
    SessionApi *s = sessionApi();
    SessionLock lock(*s);
    if (!r->inUse)
        return AV_ER_INVALID_ARG;
    if (int code = sessionCheck(*r, "avRecvFrameData"))
        return code;
    // No-resend reader: the oldest frame once enough blocks are queued.
    for (;;) {
        if (r->videoQueue.count() == 0)
            return AV_ER_DATA_NOREADY;
        const uint32_t f = r->videoQueue.minFrame();
        // Blocks of a frame already returned or passed over are discarded; otherwise they would
        // stay the oldest and block the queue. noResendRead says whether lastNoResendFrame holds a
        // value yet.
        if (r->video.noResendRead && !seqAfter(f, r->video.lastNoResendFrame)) {
            r->videoQueue.removeFrame(f);
            continue;
        }
        *frameIndex = f;
        const auto [frameSize, infoSize] = r->videoQueue.frameInfo(f);
        const uint32_t blocks = static_cast<uint32_t>(wire::blockCount(frameSize, infoSize));
        // This counts the whole queue, not this frame's blocks. A frame of 5 blocks with 3 present
        // goes ahead once 2 blocks of later frames are queued, and then ends as incomplete below.
        if (r->videoQueue.count() < blocks)
            return AV_ER_DATA_NOREADY;
        // A gap is reported once, whatever its width: after frame 10, finding 13 sets the last
        // frame to 12 and returns the loss, and the next call delivers 13.
        if (r->video.noResendRead && f != r->video.lastNoResendFrame + 1) {
            MV_LOG("\t!!!LOSED Frame, avRecvFrameData2, frmNo[%u]", f);
            r->video.lastNoResendFrame = f - 1;
            return AV_ER_LOSED_THIS_FRAME;
        }
        // Only the frame must fit, as overlong info is cut. The frame remains queued for another
        // try.
        if (frameSize > static_cast<uint32_t>(frameDataMaxSize))
            return AV_ER_BUFPARA_MAXSIZE_INSUFF;
        Chain chain = r->videoQueue.getFrame(f);
        // Recorded before the completeness test, so an incomplete frame is not tried again.
        r->video.noResendRead = true;
        r->video.lastNoResendFrame = f;
        // Sorting by position makes repeated blocks harmless and leaves a null for each missing
        // one. Nothing is copied to the caller unless all are there.
        std::vector<const BlockNode *> at(blocks, nullptr);
        for (const NodePtr &n : chain)
            if (n->pos < blocks)
                at[n->pos] = n.get();
        if (std::find(at.begin(), at.end(), nullptr) != at.end())
            return AV_ER_INCOMPLETE_FRAME;
        // Frame and info are joined here first, so frameData needs no room for the info.
        std::vector<uint8_t> whole(uint64_t{frameSize} + infoSize);
        for (uint32_t i = 0; i < blocks; ++i) {
            const std::size_t off = std::size_t{i} * wire::kBlockSize;
            std::memcpy(whole.data() + off, at[i]->data.data(),
                        std::min<std::size_t>(at[i]->size(), whole.size() - off));
        }
        std::memcpy(frameData, whole.data(), frameSize);
        if (frameInfo && frameInfoMaxSize > 0)
            std::memcpy(
                frameInfo, whole.data() + frameSize,
                std::min<std::size_t>(infoSize, static_cast<std::size_t>(frameInfoMaxSize)));
        return static_cast<int>(frameSize);
    }
}

MORVIK_API int avClientSetMaxBufSize(int sizeKiB) {
    // Only the low 24 bits count: 512 gives 524288 bytes, while -1 becomes 0xFFFFFF KiB and is
    // then cut to the 64 MiB limit.
    uint64_t bytes = uint64_t{static_cast<uint32_t>(sizeKiB) & 0xFFFFFFu} * 1024;
    // A size of 0 changes nothing and returns the current limit.
    if (bytes == 0)
        return static_cast<int>(lib().clientBufLimit.load());
    bytes = std::min(bytes, kMaxBufBytes);
    lib().clientBufLimit = static_cast<uint32_t>(bytes);
    return static_cast<int>(bytes);
}

// The limit is the library-wide one, so avClientSetMaxBufSize changes what each client's queue is
// measured against.
MORVIK_API float avClientRecvBufUsageRate(int avIndex) {
    return usageRate(avIndex, [](const Record &r) {
        return std::make_pair(r.videoQueue.size(), uint64_t{lib().clientBufLimit.load()});
    });
}

} // extern "C"
