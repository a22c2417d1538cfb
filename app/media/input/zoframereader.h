#pragma once

#include "zofrminfo.h"

#include <cstdint>
#include <vector>

// The library holds a video frame with its info up to 4 MiB: a read buffer
// of this size takes every frame it can hand out.
constexpr int kZoMaxVideoFrameSize = 4 * 1024 * 1024;
// A video read buffer starts at this and grows to kZoMaxVideoFrameSize on
// demand; legal audio frames reach 1280 bytes.
constexpr int kZoVideoBufferSize = 262144;
constexpr int kZoAudioBufferSize = 1280;
// Audio is read only while more than this many frames wait in the library.
constexpr int kZoAudioReadyMin = 4;
// The audio loops' short poll period (see ZoFramePacer).
constexpr int kZoAudioIdleWaitMs = 10;
// How long a receive loop sleeps while the camera's channel is being closed.
constexpr int kZoClosingWaitMs = 10;

// One video read from an AV channel into a buffer that grows on demand: a
// frame too big for it stays queued in the library, so the buffer is
// enlarged (up to maxSize) and the frame read again at once. A frame that
// still does not fit (its info beyond ours) is taken and thrown away, logged,
// and reported as lost, so the reader moves on to the next key frame instead
// of waiting behind it. Returns the library's result; the frame's bytes are
// at the start of the buffer.
int zoReadVideoFrame(std::vector<char> &buffer, int maxSize, int avIndex, zoctrl::AVFrmInfo *info,
                     uint32_t *frameNo);

// One audio poll: returns the frames ready in the library (or its error);
// when more than kZoAudioReadyMin wait, one frame is read and *result is the
// read's result, else 0.
int zoPollAudioFrame(char *data, int size, int avIndex, zoctrl::AVFrmInfo *info, uint32_t *frameNo,
                     int *result);

// True (after a debug line naming the code) for the results after which the
// channel's session is gone: closed by the camera, timed out, invalid.
bool zoAVSessionFailed(int result, const char *call);

// What a video receive loop does after a read.
enum class ZoReadStep {
    Frame,  // a frame of result bytes
    Retry,  // a frame was lost or incomplete (logged): read on
    Idle,   // nothing to read now: wait a little
    Failed, // the session is gone (logged): report and end
    Other,  // any other error: the loop decides
};
ZoReadStep zoVideoReadStep(int result, uint32_t frameNo, int bufferSize);
