/*
 * Checks the 16-byte frame info record against its wire bytes in both directions, and the sorting
 * of codec ids into video, audio and unknown. Integers are little-endian on the wire. Decoding has
 * no error result: fields beyond the input read as zero.
 */
#include "hexbytes.h"
#include "zofrminfo.h"

#include <gtest/gtest.h>

using namespace zoctrl;

TEST(CtrlFrameInfo, EncodesEveryFieldAtItsOffset) {
    AVFrmInfo f;
    f.codec = CAMCODEC_H264;
    f.flags = 1;
    f.clients = 2;
    f.sequence = 0xFE;
    f.timestamp = 0x12345678;
    EXPECT_EQ(toHex(f.encode()), "4e 00 01 00 02 fe 00 00 00 00 00 00 78 56 34 12");
    EXPECT_EQ(AVFrmInfo::decode(f.encode().data(), AVFrmInfo::kSize), f);
}

TEST(CtrlFrameInfo, DecodeIgnoresUnreadBytesAndShortInput) {
    auto full = hexBytes("50 00 00 ff 00 07 aa bb cc dd ee ff 10 27 00 00 99 99");
    // Codec is at 0, flags at 2, sequence at 5 and the time stamp at 12, where 10 27 00 00 is
    // 0x2710 = 10000.
    AVFrmInfo f = AVFrmInfo::decode(full.data(), full.size()); // 2 extra bytes ignored
    EXPECT_EQ(f.codec, CAMCODEC_HEVC);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.sequence, 7);
    EXPECT_EQ(f.timestamp, 10000u);

    // Six bytes end just after the sequence number.
    AVFrmInfo s = AVFrmInfo::decode(full.data(), 6); // no time stamp in it
    EXPECT_EQ(s.sequence, 7);
    EXPECT_EQ(s.timestamp, 0u);
    // Null data gives the default record even with a nonzero size.
    EXPECT_EQ(AVFrmInfo::decode(nullptr, 16), AVFrmInfo());
}

TEST(CtrlFrameInfo, CodecKinds) {
    struct Case {
        uint16_t id;
        CamCodecKind kind;
    } cases[] = {
        {0x4B, CamCodecKind::Unknown},        {CAMCODEC_MPEG4, CamCodecKind::Video},
        {CAMCODEC_H264, CamCodecKind::Video}, {CAMCODEC_HEVC, CamCodecKind::Video},
        {0x51, CamCodecKind::Unknown},        {0x86, CamCodecKind::Unknown},
        {CAMCODEC_AAC, CamCodecKind::Audio},  {CAMCODEC_ALAW, CamCodecKind::Audio},
        {CAMCODEC_G726, CamCodecKind::Audio}, {0x90, CamCodecKind::Unknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(camCodecKind(c.id), c.kind) << std::hex << c.id;
}
