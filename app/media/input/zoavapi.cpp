/*
 * The pointer to the call table is atomic, so readers take no lock; a replacement is not copied
 * and must outlive its use.
 */
#include "zoavapi.h"

#include "morvik.h"

#include <atomic>

namespace {
const ZoAVApi realApi = {avRecvFrameData2, avRecvAudioData, avCheckAudioBuf,
                         avClientStart2,   avClientExit,    avClientStop};
std::atomic<const ZoAVApi *> current{&realApi};
} // namespace

const ZoAVApi &zoAVApi() {
    return *current.load();
}

void zoSetAVApi(const ZoAVApi *api) {
    current.store(api ? api : &realApi);
}
