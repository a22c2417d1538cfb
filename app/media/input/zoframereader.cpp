/*
 * Reads camera frames through the replaceable call table and sorts the results for a receive loop.
 * A video read is repeated inside zoReadVideoFrame until it fits or fails, and zoVideoReadStep
 * turns its result into the loop's next action, asking zoAVSessionFailed about codes it does not
 * know. Audio is polled first and read only behind a small backlog.
 */
#include "zoframereader.h"

#include "morvik.h"
#include "zoavapi.h"

#include <QDebug>

#include <algorithm>

int zoReadVideoFrame(std::vector<char> &buffer, int maxSize, int avIndex, zoctrl::AVFrmInfo *info,
                     uint32_t *frameNo) {
    const ZoAVApi &av = zoAVApi();
    while (true) {
        // Zeroed on each pass, so an info that is not fully written decodes as zeros and not as
        // bytes of an earlier attempt.
        uint8_t raw[zoctrl::AVFrmInfo::kSize] = {};
        int actual = 0, expected = 0, infoSize = 0;
        *frameNo = 0;
        const int r =
            av.recvFrameData2(avIndex, buffer.data(), int(buffer.size()), &actual, &expected,
                              reinterpret_cast<char *>(raw), int(sizeof raw), &infoSize, frameNo);
        // Each pass enlarges the buffer or leaves the loop: 262144 bytes reach 4 MiB in four
        // doublings. The buffer must not start empty, since doubling zero gives no growth.
        if (r == AV_ER_BUFPARA_MAXSIZE_INSUFF && int(buffer.size()) < maxSize) {
            const size_t grown = std::min<size_t>(buffer.size() * 2, size_t(maxSize));
            qDebug("video frame larger than %d bytes, buffer now %d", int(buffer.size()),
                   int(grown));
            buffer.resize(grown);
            continue;
        }
        if (r == AV_ER_BUFPARA_MAXSIZE_INSUFF) {
            // Only a frame info larger than ours is left: take the frame
            // with room for any info, and skip it.
            std::vector<char> info(buffer.size());
            const int skipped =
                av.recvFrameData2(avIndex, buffer.data(), int(buffer.size()), &actual, &expected,
                                  info.data(), int(info.size()), &infoSize, frameNo);
            // If this read fails as well, the first result is returned below, and zoVideoReadStep
            // ends the stream on it.
            if (skipped >= 0) {
                qWarning("video frame %u with a %d-byte info skipped", *frameNo, infoSize);
                return AV_ER_LOSED_THIS_FRAME;
            }
        }
        *info = zoctrl::AVFrmInfo::decode(raw, sizeof raw);
        return r;
    }
}

int zoPollAudioFrame(char *data, int size, int avIndex, zoctrl::AVFrmInfo *info, uint32_t *frameNo,
                     int *result) {
    const ZoAVApi &av = zoAVApi();
    *result = 0;
    // With 4 or fewer frames waiting nothing is read, and *info and *frameNo keep their old
    // values.
    const int ready = av.checkAudioBuf(avIndex);
    if (ready <= kZoAudioReadyMin)
        return ready;
    uint8_t raw[zoctrl::AVFrmInfo::kSize] = {};
    *frameNo = 0;
    *result = av.recvAudioData(avIndex, data, size, reinterpret_cast<char *>(raw), int(sizeof raw),
                               frameNo);
    *info = zoctrl::AVFrmInfo::decode(raw, sizeof raw);
    // The count from before the read, so it still includes the frame just taken.
    return ready;
}

bool zoAVSessionFailed(int r, const char *call) {
    switch (r) {
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        qDebug("%s AV_ER_SESSION_CLOSE_BY_REMOTE\n", call);
        return true;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        qDebug("%s AV_ER_REMOTE_TIMEOUT_DISCONNECT\n", call);
        return true;
    case AV_ER_INVALID_SID:
        qDebug("%s AV_ER_INVALID_SID: the session is no longer valid\n", call);
        return true;
    default:
        return false;
    }
}

ZoReadStep zoVideoReadStep(int r, uint32_t frameNo, int bufferSize) {
    if (r > 0)
        return ZoReadStep::Frame;
    switch (r) {
    // A read of zero bytes is not treated as idle: the loop reads again without a wait.
    case 0:
        return ZoReadStep::Retry;
    case AV_ER_DATA_NOREADY:
        return ZoReadStep::Idle;
    case AV_ER_LOSED_THIS_FRAME:
        qDebug("Lost video frame NO[%d]\n", int(frameNo));
        return ZoReadStep::Retry;
    case AV_ER_INCOMPLETE_FRAME:
        qDebug("Incomplete video frame NO[%d]\n", int(frameNo));
        return ZoReadStep::Retry;
    case AV_ER_BUFPARA_MAXSIZE_INSUFF:
        // Neither read nor skipped: it would block every frame behind it.
        qWarning("avRecvFrameData2 frame beyond %d bytes cannot be read: stream ended", bufferSize);
        return ZoReadStep::Failed;
    default:
        return zoAVSessionFailed(r, "avRecvFrameData2") ? ZoReadStep::Failed : ZoReadStep::Other;
    }
}
