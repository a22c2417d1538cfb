// Exported calls of the frame, audio, reset and sending paths that are not
// built yet: they refuse with AV_ER_NOT_SUPPORTED.
#include "morvik.h"

extern "C" {

// The parameters are unnamed because none is read. The output pointers are not written either, so
// a caller must look at the result before using any of them.
MORVIK_API int avRecvFrameData2(int, char *, int, int *, int *, char *, int, int *, uint32_t *) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avRecvFrameData(int, char *, int, char *, int, uint32_t *) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avClientSetMaxBufSize(int) {
    return AV_ER_NOT_SUPPORTED;
}
// The result is a float, so the error code is converted; compare it with the converted code before
// taking it as a rate.
MORVIK_API float avClientRecvBufUsageRate(int) {
    return static_cast<float>(AV_ER_NOT_SUPPORTED);
}
MORVIK_API int avRecvAudioData(int, char *, int, char *, int, uint32_t *) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avCheckAudioBuf(int) {
    return AV_ER_NOT_SUPPORTED;
}
// Nothing is stored by this or the other setters here, so a refused setting has no later effect.
MORVIK_API int avSetAudioLostCondition(int, int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avClientCleanVideoBuf(int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avClientCleanVideoBuf_NB(int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avClientCleanAudioBuf(int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avClientCleanBuf(int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avClientCleanLocalVideoBuf(int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avClientCleanLocalBuf(int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avServResetBuffer(int, uint32_t, uint32_t) {
    return AV_ER_NOT_SUPPORTED;
}
// The data is neither read nor queued, and the buffer remains the caller's.
MORVIK_API int avSendFrameData(int, const char *, int, const void *, int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avSendAudioData(int, const char *, int, const void *, int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avServSetResendSize(int, uint32_t) {
    return AV_ER_NOT_SUPPORTED;
}
// The integer behind the pointer keeps the value the caller gave it.
MORVIK_API int avServGetResendSize(int, int *) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avServGetResendFrmCount(int, int *) {
    return AV_ER_NOT_SUPPORTED;
}
// Converted to float as in avClientRecvBufUsageRate.
MORVIK_API float avResendBufUsageRate(int) {
    return static_cast<float>(AV_ER_NOT_SUPPORTED);
}
MORVIK_API int avServSetDelayInterval(int, uint16_t, uint16_t) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avServEnableAudioV2(int) {
    return AV_ER_NOT_SUPPORTED;
}
// No argument is checked, so a bad index gets the same answer as a good one.
MORVIK_API int avDASASetting(int, int, int, int, int, int, int, int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avDASACheck(int) {
    return AV_ER_NOT_SUPPORTED;
}
MORVIK_API int avDASAReset(int, uint32_t) {
    return AV_ER_NOT_SUPPORTED;
}

} // extern "C"
