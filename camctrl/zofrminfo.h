#pragma once
// The 16-byte frame-info record the camera writes beside every
// video and audio frame, and the camera's own codec ids.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zoctrl {

// Camera codec ids carried at offset 0 of the frame info.
constexpr uint16_t CAMCODEC_MPEG4 = 0x4C;
constexpr uint16_t CAMCODEC_H263 = 0x4D;
constexpr uint16_t CAMCODEC_H264 = 0x4E;
constexpr uint16_t CAMCODEC_MJPEG = 0x4F;
constexpr uint16_t CAMCODEC_HEVC = 0x50;
constexpr uint16_t CAMCODEC_AAC = 0x87;     // ADTS framed
constexpr uint16_t CAMCODEC_AAC_ALT = 0x88; // decoded as AAC too
constexpr uint16_t CAMCODEC_ALAW = 0x89;    // G.711 A-law
constexpr uint16_t CAMCODEC_ALAW_ALT = 0x8A;
constexpr uint16_t CAMCODEC_ADPCM = 0x8B; // IMA ADPCM (QuickTime)
constexpr uint16_t CAMCODEC_PCM = 0x8C;   // signed 8-bit PCM
constexpr uint16_t CAMCODEC_SPEEX = 0x8D;
constexpr uint16_t CAMCODEC_MP3 = 0x8E;
constexpr uint16_t CAMCODEC_G726 = 0x8F;

enum class CamCodecKind { Unknown, Video, Audio };

// Video for 0x4C..0x50, audio for 0x87..0x8F, Unknown otherwise.
CamCodecKind camCodecKind(uint16_t codec);

struct AVFrmInfo {
    static constexpr size_t kSize = 16;

    uint16_t codec = 0;     // camera codec id (CAMCODEC_*)
    uint8_t flags = 0;      // non-zero: key frame
    uint8_t clients = 0;    // offset 4: connected clients, written by the library's own senders
    uint8_t sequence = 0;   // offset 5: +1 per video frame, 255 wraps to 0
    uint32_t timestamp = 0; // offset 12: capture time in milliseconds

    void write(uint8_t *out) const; // exactly kSize bytes
    std::vector<uint8_t> encode() const;
    // Reads at most kSize bytes of info; missing bytes count as zero.
    static AVFrmInfo decode(const uint8_t *data, size_t size);
};

bool operator==(const AVFrmInfo &a, const AVFrmInfo &b);

} // namespace zoctrl
