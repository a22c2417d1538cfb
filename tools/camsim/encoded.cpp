/*
 * Translates codec names into enum values, and those into the camera codec ids that clips carry.
 */
#include "encoded.h"

#include "zofrminfo.h"

namespace camsim {

// Names are matched exactly, in lower case; *out is left alone when the name is unknown.
bool parseVideoCodec(const std::string &name, VideoCodec *out) {
    if (name == "h264")
        *out = VideoCodec::H264;
    else if (name == "h265" || name == "hevc")
        *out = VideoCodec::HEVC;
    else if (name == "mjpeg")
        *out = VideoCodec::MJPEG;
    else
        return false;
    return true;
}

bool parseAudioCodec(const std::string &name, AudioCodec *out) {
    if (name == "alaw" || name == "g711a")
        *out = AudioCodec::ALaw;
    else if (name == "aac")
        *out = AudioCodec::AAC;
    else
        return false;
    return true;
}

uint16_t camCodecOf(VideoCodec c) {
    switch (c) {
    case VideoCodec::H264:
        return zoctrl::CAMCODEC_H264;
    case VideoCodec::HEVC:
        return zoctrl::CAMCODEC_HEVC;
    case VideoCodec::MJPEG:
        return zoctrl::CAMCODEC_MJPEG;
    }
    // Reached only by a value outside the enum, as the cases cover all three codecs.
    return 0;
}

uint16_t camCodecOf(AudioCodec c) {
    return c == AudioCodec::AAC ? zoctrl::CAMCODEC_AAC : zoctrl::CAMCODEC_ALAW;
}

} // namespace camsim
