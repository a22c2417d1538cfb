// The calls a second-generation server's caller sends with: frames, audio,
// meta data and control messages, each into its canal's prebuffer or out at
// once by the congestion mode.
#include "ioctrl_pass.h"
#include "library.h"
#include "log.h"

using namespace morvik;

namespace {

int sendIoctrl(int canal, uint32_t ioType, const char *data, int size, IoctrlDoneFn done) {
    CallScope scope;
    Record *r = nullptr;
    if (int code = openCall(scope, canal, r, size < 0 || (size > 0 && !data), kRecordInUse))
        return code;
    if (uint64_t(size) + 4 > wire::kMaxIoCtrlPayload)
        return AV_ER_EXCEED_MAX_SIZE;
    if (int code = closeCode(*r))
        return code;
    return putIoctrl(*r, ioType, data, static_cast<uint32_t>(size), done);
}

} // namespace

extern "C" {

MORVIK_API int MORVIK2_SendIOCtrl(int canal, uint32_t ioType, const char *data, int size) {
    return sendIoctrl(canal, ioType, data, size, nullptr);
}

MORVIK_API int MORVIK2_SendIOCtrlWithCallBack(int canal, uint32_t ioType, const char *data,
                                              int size, MORVIK2_IoCtrlDoneFn done) {
    return sendIoctrl(canal, ioType, data, size, done);
}

} // extern "C"
