/*
 * Returns a server canal's state to that of a free record, field by field because its mutexes and
 * atomics cannot be assigned as a whole. The two locks are taken one after the other, never
 * nested.
 */
#include "m2_canal.h"

namespace morvik {

void M2Server::reset() {
    sendTask = 0;
    loginWaitMs = 0;
    counted = false;
    ioctrlCb = nullptr;
    videoResends.clear();
    audioResends.clear();
    {
        std::lock_guard<std::mutex> g(heldMtx);
        heldVideo.reset();
        heldAudio.reset();
    }
    ageDroppedVideo = 0;
    ageDroppedAudio = 0;
    started = false;
    lastPass = 0;
    loginWait = LoginWait(0);
    loggedInReported = false;
    lastFailure = 0;
    forceExitPasses = 0;
    lastVideoStamp = 0;
    lastAudioStamp = 0;
    cleanRunning = false;
    cleanTarget = 0;
    std::lock_guard<std::mutex> g(cleanMtx);
    cleanDeadline = 0;
    cleanLastWrite = 0;
    resetPacket.clear();
    resetPacket.shrink_to_fit();
}

} // namespace morvik
