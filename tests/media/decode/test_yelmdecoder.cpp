/*
 * Feeds encoded frames cut from fixture files into ZoYELMDecoder and checks when it decodes,
 * refuses or reopens. Each frame comes with an info record whose codec selects the decoder and
 * whose flags mark a key frame. The cases look at the return code, where 0 means decoded and -1
 * refused, at the last decoded frame, and at the open counters, which show how often a decoder was
 * set up.
 */
#include "mediatestsupport.h"
#include "zofrminfo.h"
#include "zoyelmdecoder.h"

#include <gtest/gtest.h>

namespace {

using zoctrl::AVFrmInfo;

AVFrmInfo info(uint16_t codec, uint8_t flags, uint32_t ms = 0) {
    AVFrmInfo i;
    i.codec = codec;
    i.flags = flags;
    i.timestamp = ms;
    return i;
}

// keyFlags replaces the flags of key frames only; other frames are sent with 0, so a test can vary
// the key mark without touching them.
int feed(ZoYELMDecoder &d, uint16_t codec, const FixtureFrame &f, uint8_t keyFlags = 1) {
    return d.decodeVideo(info(codec, f.key ? keyFlags : 0), f.bytes.data(), int(f.bytes.size()));
}

TEST(YELMDecoderTest, CodecMap) {
    struct Case {
        // An int, wider than the codec field of a frame, so -1 and 0x1004E can be tried. The
        // latter must give 0 and not be matched by its low half, 0x4E.
        int camera;
        int ffmpeg;
    } cases[] = {{zoctrl::CAMCODEC_H264, AV_CODEC_ID_H264},
                 {zoctrl::CAMCODEC_HEVC, AV_CODEC_ID_HEVC},
                 {zoctrl::CAMCODEC_ALAW, AV_CODEC_ID_PCM_ALAW},
                 {zoctrl::CAMCODEC_G726, AV_CODEC_ID_ADPCM_G726},
                 {0x99, 0},
                 {-1, 0},
                 {0x1004E, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ZoYELMDecoder::codecId(c.camera), c.ffmpeg) << c.camera;
}

TEST(YELMDecoderTest, WaitsForTheFirstKeyFrame) {
    const auto frames = splitStream("clip.h264", AV_CODEC_ID_H264);
    ASSERT_EQ(frames.size(), 12u);
    ASSERT_TRUE(frames[0].key);
    ZoYELMDecoder d;
    // Frames 1..5 are not key frames: refused before any key frame.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(feed(d, zoctrl::CAMCODEC_H264, frames[size_t(i)]), -1) << i;
    // The decoder is opened by the first frame of a known codec, even though that frame is
    // refused.
    EXPECT_EQ(d.videoOpens(), 1);
    // The camera's flags byte may carry other bits; a key frame still decodes.
    int pictures = 0;
    for (int i = 6; i < 12; ++i)
        pictures += feed(d, zoctrl::CAMCODEC_H264, frames[size_t(i)], 0x05) == 0;
    // Six frames go in; one of them may be accepted without giving a picture yet.
    EXPECT_GE(pictures, 5);
    ASSERT_NE(d.videoFrame(), nullptr);
    EXPECT_EQ(d.videoFrame()->width, 96);
    EXPECT_EQ(d.videoOpens(), 1);
}

TEST(YELMDecoderTest, CodecChangeReopensAndWaitsForAKeyFrameAgain) {
    const auto h264 = splitStream("clip.h264", AV_CODEC_ID_H264);
    const auto hevc = splitStream("clip.h265", AV_CODEC_ID_HEVC);
    ZoYELMDecoder d;
    for (int i = 0; i < 6; ++i)
        feed(d, zoctrl::CAMCODEC_H264, h264[size_t(i)]);
    // H.265 from a frame that is not a key frame: reopened, refused.
    EXPECT_EQ(feed(d, zoctrl::CAMCODEC_HEVC, hevc[1]), -1);
    // The codec change alone causes the reopen, before the new codec has delivered a key frame.
    EXPECT_EQ(d.videoOpens(), 2);
    int pictures = 0;
    for (size_t i = 6; i < hevc.size(); ++i)
        pictures += feed(d, zoctrl::CAMCODEC_HEVC, hevc[i]) == 0;
    EXPECT_GE(pictures, 4);
    EXPECT_EQ(d.videoFrame()->width, 96);
}

TEST(YELMDecoderTest, UnknownCodecIsRefusedOnEveryFrame) {
    const auto frames = splitStream("clip.h264", AV_CODEC_ID_H264);
    ZoYELMDecoder d;
    for (const FixtureFrame &f : frames)
        EXPECT_EQ(d.decodeVideo(info(0x99, 1), f.bytes.data(), int(f.bytes.size())), -1);
    EXPECT_EQ(d.decodeAudio(info(0x99, 1), frames[0].bytes.data(), 10), -1);
    // An unknown codec is turned away before any decoder is opened, so repeated frames cost no
    // opens.
    EXPECT_EQ(d.videoOpens(), 0);
    EXPECT_EQ(d.videoFrame(), nullptr);
    // Empty or missing bytes are refused too.
    EXPECT_EQ(d.decodeVideo(info(zoctrl::CAMCODEC_H264, 1), nullptr, 10), -1);
    EXPECT_EQ(d.decodeVideo(info(zoctrl::CAMCODEC_H264, 1), frames[0].bytes.data(), 0), -1);
}

// Each change frees the earlier decoder; the leak checker sees the rest.
TEST(YELMDecoderTest, HundredCodecChanges) {
    const auto h264 = splitStream("clip.h264", AV_CODEC_ID_H264);
    const auto hevc = splitStream("clip.h265", AV_CODEC_ID_HEVC);
    ZoYELMDecoder d;
    for (int i = 0; i < 100; ++i) {
        // Frame 0 of either clip is a key frame, so it decodes at once after the switch. The first
        // open counts too, which makes 100 opens for 100 frames.
        if (i % 2 == 0)
            EXPECT_EQ(feed(d, zoctrl::CAMCODEC_H264, h264[0]), 0);
        else
            EXPECT_EQ(feed(d, zoctrl::CAMCODEC_HEVC, hevc[0]), 0);
    }
    EXPECT_EQ(d.videoOpens(), 100);
}

TEST(YELMDecoderTest, CameraSoundDecodes) {
    struct Case {
        const char *fixture;
        uint16_t codec;
        size_t piece;
        // Samples expected from one full piece: A-law has one per byte, 320 from 320, and G.726
        // here has four per byte, 160 from 40.
        int samples;
    } cases[] = {{"tone.alaw", zoctrl::CAMCODEC_ALAW, 320, 320},
                 {"tone.g726", zoctrl::CAMCODEC_G726, 40, 160}};
    for (const Case &c : cases) {
        ZoYELMDecoder d;
        int decoded = 0;
        for (const FixtureFrame &f : splitBytes(c.fixture, c.piece)) {
            // Audio does not wait for a key mark.
            if (d.decodeAudio(info(c.codec, 0), f.bytes.data(), int(f.bytes.size())) == 0) {
                ++decoded;
                // Scaled by the real length, because the last piece of a file may be shorter: 20
                // bytes of G.726 give 20 * 160 / 40 = 80 samples.
                EXPECT_EQ(size_t(d.audioFrame()->nb_samples), f.bytes.size() * c.samples / c.piece)
                    << c.fixture;
                EXPECT_EQ(d.audioFrame()->sample_rate, 8000);
                EXPECT_EQ(d.audioFrame()->ch_layout.nb_channels, 1);
            }
        }
        EXPECT_GE(decoded, 5) << c.fixture;
        // All pieces must go through one decoder; a reopen would lose the state that G.726 carries
        // from piece to piece.
        EXPECT_EQ(d.audioOpens(), 1);
    }
}

} // namespace
