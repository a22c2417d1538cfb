// Second-generation settings of a server canal: congestion mode, adaptive
// sending, prebuffer sizes.
#include "library.h"
#include "log.h"

using namespace morvik;

namespace {

// Gives 0 only for a canal in use; a free one counts as a bad argument. Callers must not use r
// after any other result.
int openInUse(const CallScope &scope, int canal, Record *&r) {
    if (int code = openCall(scope, canal, r))
        return code;
    return r->inUse ? 0 : AV_ER_INVALID_ARG;
}

// The member pointer selects the buffer inside the record, so the three size setters share one
// check of the canal.
int setPrebuf(int canal, uint32_t sizeKiB, Prebuffer Record::*which) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openInUse(scope, canal, r))
        return code;
    (r->*which).setLimitKiB(sizeKiB);
    return 0;
}

} // namespace

extern "C" {

MORVIK_API int MORVIK2_ServerSetCongestionCtrlMode(int canal, int mode) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openInUse(scope, canal, r))
        return code;
    // Both ends of the range are accepted. The canal is checked first, so its error wins over that
    // of a bad mode.
    if (mode < MORVIK2_CONGESTION_CTRL_AUDIO_FIRST || mode > MORVIK2_CONGESTION_CTRL_DIRECT)
        return AV_ER_INVALID_ARG;
    r->congestionMode = mode;
    return 0;
}

MORVIK_API int MORVIK2_ServerSetDASAEnable(int canal, int mode, int windowSec, int cleanPercent,
                                           int keepSec, int goodCount, int growthPercent,
                                           int startLevel) {
    // The mode is stored before the adaptive settings are tried, so if avDASASetting fails the new
    // mode stays set. A refused canal or mode returns here without a log line.
    if (int rc = MORVIK2_ServerSetCongestionCtrlMode(canal, mode))
        return rc;
    const int rc = avDASASetting(canal, 1, windowSec, cleanPercent, keepSec, goodCount,
                                 growthPercent, startLevel);
    if (rc)
        MV_LOG("MORVIK2_ServerSetDASAEnable [%d] avDASASetting nRet[%d]", canal, rc);
    return rc;
}

MORVIK_API int MORVIK2_ServerSetDASAReset(int canal, uint32_t level) {
    return avDASAReset(canal, level);
}

MORVIK_API int MORVIK2_ServerSetVideoPreBufSize(int canal, uint32_t sizeKiB) {
    return setPrebuf(canal, sizeKiB, &Record::videoPre);
}

MORVIK_API int MORVIK2_ServerSetAudioPreBufSize(int canal, uint32_t sizeKiB) {
    return setPrebuf(canal, sizeKiB, &Record::audioPre);
}

MORVIK_API int MORVIK2_ServerSetIoCtrlBufSize(int canal, uint32_t sizeKiB) {
    return setPrebuf(canal, sizeKiB, &Record::ioctrlPre);
}

} // extern "C"
