/*
 * Converts frame-info records between struct and raw bytes, and sorts codec ids by range. write()
 * and decode() use the same fixed offsets, so a layout change must be made in both.
 */
#include "zofrminfo.h"

#include "zobytes.h"

#include <cstring>

namespace zoctrl {

CamCodecKind camCodecKind(uint16_t codec) {
    if (codec >= CAMCODEC_MPEG4 && codec <= CAMCODEC_HEVC)
        return CamCodecKind::Video;
    if (codec >= CAMCODEC_AAC && codec <= CAMCODEC_G726)
        return CamCodecKind::Audio;
    return CamCodecKind::Unknown;
}

void AVFrmInfo::write(uint8_t *out) const {
    // Bytes 3 and 6 to 11 belong to no field; without this they would keep whatever the caller's
    // buffer held.
    std::memset(out, 0, kSize);
    bytes::putU16(out, 0, codec);
    bytes::putU8(out, 2, flags);
    bytes::putU8(out, 4, clients);
    bytes::putU8(out, 5, sequence);
    bytes::putU32(out, 12, timestamp);
}

std::vector<uint8_t> AVFrmInfo::encode() const {
    std::vector<uint8_t> v(kSize);
    write(v.data());
    return v;
}

AVFrmInfo AVFrmInfo::decode(const uint8_t *data, size_t size) {
    uint8_t img[kSize] = {};
    // Null or empty input leaves the image zero. With 5 bytes, codec, flags and clients are read,
    // while sequence and timestamp become 0.
    if (data && size)
        std::memcpy(img, data, size < kSize ? size : kSize);
    AVFrmInfo f;
    f.codec = bytes::getU16(img, 0);
    f.flags = img[2];
    f.clients = img[4];
    f.sequence = img[5];
    f.timestamp = bytes::getU32(img, 12);
    return f;
}

// Bytes that decode() drops play no part, so records differing only at offset 3 compare equal.
bool operator==(const AVFrmInfo &a, const AVFrmInfo &b) {
    return a.codec == b.codec && a.flags == b.flags && a.clients == b.clients &&
           a.sequence == b.sequence && a.timestamp == b.timestamp;
}

} // namespace zoctrl
