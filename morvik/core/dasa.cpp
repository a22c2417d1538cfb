// Adaptive sending settings. The settings are checked and kept; the level
// only moves by avDASAReset, as the traffic statistics it would follow are
// not kept by this library.
#include "library.h"

using namespace morvik;

namespace {

// An exported call on a server channel with resend, after a server start.
int openDasa(const CallScope &scope, int avIndex, Record *&r) {
    if (int code = openCall(scope, avIndex, r))
        return code;
    if (!lib().serverStarted)
        return AV_ER_NOT_SUPPORTED;
    return r->inUse && r->resend ? 0 : AV_ER_INVALID_ARG;
}

} // namespace

extern "C" {

MORVIK_API int avDASASetting(int avIndex, int enable, int windowSec, int cleanPercent, int keepSec,
                             int goodCount, int growthPercent, int startLevel) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openDasa(scope, avIndex, r))
        return code;
    SessionLock lock(*sessionApi());
    if (!enable) {
        r->dasaOn = false;
        const int defaults[6] = {3, 50, 5, 3, 50, 4};
        std::copy(defaults, defaults + 6, r->dasa);
        return 0;
    }
    if (windowSec < 3 || windowSec > 9 || cleanPercent < 50 || cleanPercent > 100 || keepSec <= 4 ||
        goodCount <= 2 || growthPercent < 1 || growthPercent > 100 || startLevel < 0 ||
        startLevel > 4)
        return AV_ER_INVALID_ARG;
    const int values[6] = {windowSec, cleanPercent, keepSec, goodCount, growthPercent, startLevel};
    std::copy(values, values + 6, r->dasa);
    r->dasaOn = true;
    return 0;
}

MORVIK_API int avDASACheck(int avIndex) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openDasa(scope, avIndex, r))
        return code;
    SessionLock lock(*sessionApi());
    return r->dasaOn ? r->dasa[5] : AV_ER_INVALID_ARG;
}

MORVIK_API int avDASAReset(int avIndex, uint32_t level) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openDasa(scope, avIndex, r))
        return code;
    SessionLock lock(*sessionApi());
    if (!r->dasaOn || level > 4)
        return AV_ER_INVALID_ARG;
    r->dasa[5] = static_cast<int>(level);
    return 0;
}

} // extern "C"
