#pragma once

#include "zofrminfo.h"

#include <cstdint>
#include <vector>

// One video read from an AV channel into a buffer that grows on demand: a
// frame too big for it stays queued in the library, so the buffer is
// enlarged (up to maxSize) and the frame read again at once. Returns the
// library's result; the frame's bytes are at the start of the buffer.
int zoReadVideoFrame(std::vector<char> &buffer, int maxSize, int avIndex, zoctrl::AVFrmInfo *info,
                     uint32_t *frameNo);

// One audio read; the result of the library.
int zoReadAudioFrame(char *data, int size, int avIndex, zoctrl::AVFrmInfo *info, uint32_t *frameNo);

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
