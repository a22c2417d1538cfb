// Second-generation lookups between canals (AV channel indexes), sessions,
// channels and device UIDs, and the version text.
#include "library.h"
#include "log.h"

#include <cstdio>
#include <cstring>

using namespace morvik;

namespace {

// MORVIK2_GetUIDByAVCanal writes one byte more than this, so its buffer needs at least 21 bytes.
constexpr std::size_t kUidLen = 20;
const int kVersion2[4] = {3, 1, 5, 35};

// A canal in use, or a code: AV_ER_NOT_INITIALIZED, AV_ER_INVALID_ARG for
// a bad index, -1 for a free canal.
int openCanal(const CallScope &scope, int canal, Record *&r) {
    if (int code = openCall(scope, canal, r))
        return code;
    return r->inUse ? 0 : -1;
}

} // namespace

extern "C" {

MORVIK_API int MORVIK2_GetAVCanalBySIDChannel(int sessionId, int sessionChannel) {
    CallScope scope;
    if (!scope.ok())
        return AV_ER_NOT_INITIALIZED;
    // The range check comes before the cast to uint8_t, which would turn 256 into channel 0.
    if (sessionId < 0 || sessionChannel < 0 || sessionChannel > 255)
        return AV_ER_INVALID_ARG;
    SessionLock lock(*sessionApi());
    return findBySidChannel(sessionId, static_cast<uint8_t>(sessionChannel));
}

MORVIK_API int MORVIK2_GetAVCanalByUIDChannel(const char *uid, int sessionChannel) {
    CallScope scope;
    if (!scope.ok())
        return AV_ER_NOT_INITIALIZED;
    if (!uid || !*uid || sessionChannel < 0 || sessionChannel > 255)
        return AV_ER_INVALID_ARG;
    SessionApi *s = sessionApi();
    SessionLock lock(*s);
    Library &l = lib();
    // The session layer is asked for the UID only when the canal is in use, on the right channel
    // and has a session; the first match by index wins. Up to 20 characters are compared, so a
    // shorter uid matches only a stored one that ends at the same place.
    for (int i = 0; i < l.count; ++i) {
        Record &r = l.table[i];
        SessionInfo info;
        if (r.inUse && r.ident.channel == sessionChannel && r.sid >= 0 &&
            s->check(r.sid, &info) >= 0 && std::strncmp(info.uid, uid, kUidLen) == 0)
            return i;
    }
    return -1;
}

// Passes sid on as stored; a negative one is what the UID lookups treat as no session.
MORVIK_API int MORVIK2_GetSessionIDByAVCanal(int canal) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCanal(scope, canal, r))
        return code;
    return r->sid;
}

MORVIK_API int MORVIK2_GetChannelByAVCanal(int canal) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCanal(scope, canal, r))
        return code;
    return r->ident.channel;
}

MORVIK_API int MORVIK2_GetUIDByAVCanal(int canal, char *uid) {
    CallScope scope;
    Record *r = nullptr;
    // A null uid is refused before the canal is looked at, but a library that is not initialized
    // is still reported first.
    if (!uid)
        return scope.ok() ? AV_ER_INVALID_ARG : AV_ER_NOT_INITIALIZED;
    if (int code = openCanal(scope, canal, r))
        return code;
    SessionApi *s = sessionApi();
    SessionLock lock(*s);
    SessionInfo info;
    // The caller gets -1 both here and for a free canal.
    if (r->sid < 0 || s->check(r->sid, &info) < 0)
        return -1;
    std::memcpy(uid, info.uid, kUidLen);
    uid[kUidLen] = '\0';
    return 0;
}

MORVIK_API int MORVIK2_GetVersion(char *buffer, int size) {
    if (!buffer || size < 2)
        return AV_ER_INVALID_ARG;
    SessionApi *s = sessionApi();
    const uint32_t v = s ? s->libraryVersion() : 0;
    std::snprintf(buffer, static_cast<std::size_t>(size),
                  "VEXOLINK version[%u.%u.%u.%u] MORVIK2 version[%d.%d.%d.%d]\n", (v >> 24) & 0xFF,
                  (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, kVersion2[0], kVersion2[1],
                  kVersion2[2], kVersion2[3]);
    return 0;
}

} // extern "C"
