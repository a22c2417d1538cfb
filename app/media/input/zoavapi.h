#pragma once

#include <cstdint>

// The AV library calls the camera inputs make, as a table so that tests can
// put a fake channel behind the inputs. Defaults to the real library.
struct ZoAVApi {
    int (*recvFrameData2)(int avIndex, char *frameData, int frameDataMaxSize, int *actualFrameSize,
                          int *expectedFrameSize, char *frameInfo, int frameInfoMaxSize,
                          int *actualFrameInfoSize, uint32_t *frameIndex);
    int (*recvAudioData)(int avIndex, char *audioData, int audioDataMaxSize, char *frameInfo,
                         int frameInfoMaxSize, uint32_t *frameIndex);
    int (*checkAudioBuf)(int avIndex);
    int (*clientStart2)(int sessionId, const char *account, const char *password,
                        uint32_t timeoutSec, uint32_t *serviceType, uint8_t sessionChannel,
                        int *resendGranted);
    void (*clientExit)(int sessionId, uint8_t sessionChannel);
    void (*clientStop)(int avIndex);
};

// The table in use.
const ZoAVApi &zoAVApi();
// Replaces the table (tests); null restores the real library. Set it while
// no input runs.
void zoSetAVApi(const ZoAVApi *api);
