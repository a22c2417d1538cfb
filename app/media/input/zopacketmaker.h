#pragma once

#include "zoplayerrecords.h"

#include <cstdint>

namespace zoctrl {
struct AVFrmInfo;
}

// Wraps one received camera frame as a packet for the decoder: a copy of
// the bytes in a new reference-counted buffer (zeroed padding behind it),
// the FFmpeg codec of the camera codec id, and the key mark when the
// camera's flags byte is non-zero. Null on bad input or no memory.
ZoBasePlayerInputPacket *zoMakeInputPacket(const uint8_t *data, int length, uint16_t cameraCodec,
                                           uint8_t flags, int type, double time);
// The same with codec and flags taken from the frame info.
ZoBasePlayerInputPacket *zoMakeInputPacket(const uint8_t *data, int length,
                                           const zoctrl::AVFrmInfo &info, int type, double time);
