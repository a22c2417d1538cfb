// The looped media must decode cleanly from its first frame and again after
// the loop wraps, since a client may join at any key frame.
#include "mediaclip.h"
#include "picture.h"
#include "zofrminfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace camsim;

namespace {

// The outcome of one decoder run. A frame that is rejected and a picture that is flagged both
// count as errors. For audio, pictures counts decoded audio frames. The size is that of the latest
// picture received before the final flush.
struct Decoded {
    int pictures = 0;
    int errors = 0;
    int width = 0;
    int height = 0;
};

// Feeds each vector to a single decoder as one packet. The decoder is not reset in between, so a
// clip passed twice also tests the step from its last frame back to its first.
Decoded decodeAll(AVCodecID id, const std::vector<std::vector<uint8_t>> &frames) {
    Decoded d;
    const AVCodec *dec = avcodec_find_decoder(id);
    AVCodecContext *ctx = avcodec_alloc_context3(dec);
    // Raw A-law carries no header, so the rate and channel count must be set before the decoder is
    // opened.
    if (id == AV_CODEC_ID_PCM_ALAW) {
        ctx->sample_rate = 8000;
        av_channel_layout_default(&ctx->ch_layout, 1);
    }
    EXPECT_EQ(avcodec_open2(ctx, dec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *fr = av_frame_alloc();
    for (const auto &f : frames) {
        // FFmpeg may read past the end of a packet, so the copy gets zeroed padding that pkt->size
        // leaves out. The packet owns no buffer of its own, and the copy has to live until the
        // send call returns.
        std::vector<uint8_t> padded(f);
        padded.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = static_cast<int>(f.size());
        if (avcodec_send_packet(ctx, pkt) < 0)
            ++d.errors;
        // Taking every finished picture here keeps the decoder ready to accept the next packet.
        while (avcodec_receive_frame(ctx, fr) == 0) {
            ++d.pictures;
            d.width = fr->width;
            d.height = fr->height;
            if (fr->decode_error_flags)
                ++d.errors;
        }
    }
    // A null packet starts the flush, which brings out pictures the decoder was still holding
    // back. Without it the exact counts in the tests could fall short.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, fr) == 0)
        ++d.pictures;
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return d;
}

std::vector<std::vector<uint8_t>> twoLoops(const VideoClip &c) {
    std::vector<std::vector<uint8_t>> v;
    for (int i = 0; i < 2; ++i)
        for (const auto &f : c.frames)
            v.push_back(f.data);
    return v;
}

} // namespace

TEST(CamsimMedia, SyntheticVideoLoopsDecodeInEveryCodec) {
    av_log_set_level(AV_LOG_ERROR);
    struct Case {
        VideoCodec codec;
        AVCodecID ffmpeg;
        uint16_t camId;
    } cases[] = {
        {VideoCodec::H264, AV_CODEC_ID_H264, zoctrl::CAMCODEC_H264},
        {VideoCodec::HEVC, AV_CODEC_ID_HEVC, zoctrl::CAMCODEC_HEVC},
        {VideoCodec::MJPEG, AV_CODEC_ID_MJPEG, zoctrl::CAMCODEC_MJPEG},
    };
    for (const Case &c : cases) {
        VideoSettings s;
        s.codec = c.codec;
        s.width = 320;
        s.height = 180;
        s.keyInterval = 10;
        VideoClip clip;
        std::string err;
        ASSERT_TRUE(buildSyntheticClip(s, "CAM-1", 0, &clip, &err)) << err;
        EXPECT_EQ(clip.codec, c.camId);
        ASSERT_EQ(clip.frames.size(), 20u);
        int keys = 0;
        for (size_t i = 0; i < clip.frames.size(); ++i) {
            // Key frames are not counted for MJPEG, where each picture stands alone. For the other
            // codecs an interval of 10 over 20 frames puts them at 0 and 10.
            if (clip.frames[i].key && c.codec != VideoCodec::MJPEG) {
                ++keys;
                EXPECT_EQ(i % 10, 0u) << "key frame off its interval at " << i;
            }
        }
        if (c.codec == VideoCodec::MJPEG)
            EXPECT_TRUE(clip.frames.back().key);
        else
            EXPECT_EQ(keys, 2);
        Decoded d = decodeAll(c.ffmpeg, twoLoops(clip));
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.pictures, 40);
        EXPECT_EQ(d.width, 320);

        // Joining at the second key frame decodes as well.
        std::vector<std::vector<uint8_t>> late;
        // decodeAll opens a new decoder, so frames 10 to 19 must decode with nothing kept from
        // frames 0 to 9.
        for (size_t i = 10; i < clip.frames.size(); ++i)
            late.push_back(clip.frames[i].data);
        EXPECT_EQ(decodeAll(c.ffmpeg, late).pictures, 10);
    }
}

TEST(CamsimMedia, BeepAudioDecodes) {
    AudioClip alaw;
    std::string err;
    ASSERT_TRUE(buildBeepClip(AudioCodec::ALaw, &alaw, &err)) << err;
    EXPECT_EQ(alaw.codec, zoctrl::CAMCODEC_ALAW);
    EXPECT_EQ(alaw.frameMs, 40);
    // 25 frames of 40 ms make one second. At 8000 samples a second and one byte a sample, 40 ms is
    // 320 bytes.
    ASSERT_EQ(alaw.frames.size(), 25u);
    EXPECT_EQ(alaw.frames[0].size(), 320u);
    EXPECT_EQ(decodeAll(AV_CODEC_ID_PCM_ALAW, alaw.frames).pictures, 25);
    // The beep sits in the first 200 ms only: the last frame is silence.
    EXPECT_NE(alaw.frames[0], alaw.frames[24]);

    AudioClip aac;
    ASSERT_TRUE(buildBeepClip(AudioCodec::AAC, &aac, &err)) << err;
    EXPECT_EQ(aac.codec, zoctrl::CAMCODEC_AAC);
    ASSERT_GE(aac.frames.size(), 16u);
    for (const auto &f : aac.frames) {
        // Each frame needs its own 7-byte ADTS header, which starts with twelve set bits. The
        // 13-bit length spread over bytes 3 to 5 includes the header: for 205 bytes, byte 4 is 25
        // and the top three bits of byte 5 are 5, giving 25 * 8 + 5.
        ASSERT_GE(f.size(), 7u);
        EXPECT_EQ(f[0], 0xFF);
        EXPECT_EQ(f[1] & 0xF0, 0xF0);
        EXPECT_EQ(((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5), static_cast<int>(f.size()));
    }
    Decoded d = decodeAll(AV_CODEC_ID_AAC, aac.frames);
    EXPECT_EQ(d.errors, 0);
    EXPECT_GE(d.pictures, 15);
}

TEST(CamsimMedia, TextStaysInsideThePicture) {
    std::vector<uint8_t> luma(40 * 10, 0);
    drawText(luma.data(), 40, 40, 10, 30, 5, 2, "WIDE TEXT", 255); // runs off right and bottom
    drawText(luma.data(), 40, 40, 10, -8, -4, 1, "0", 255);        // off the top left
    int lit = 0;
    for (uint8_t v : luma)
        lit += v != 0;
    EXPECT_GT(lit, 0);
    // That is 12 pixels a character at scale 2, so the nine characters drawn from column 30 above
    // pass the 40-pixel edge within the first one.
    EXPECT_EQ(textWidth("ABC", 2), 36);
}

TEST(CamsimMedia, MediaFileLoopsFromItsFirstKeyFrame) {
    const std::string path = "/tmp/camsim-media-test-" + std::to_string(getpid()) + ".mp4";
    // Two seconds at 10 frames a second give the 20 frames expected below, and -bf 0 keeps them in
    // display order.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=10 -t 2 "
                            "-c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p " +
                            path;
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "the ffmpeg tool could not write a sample file";
    VideoClip clip;
    std::string err;
    ASSERT_TRUE(loadClipFromFile(path, 1000, &clip, &err)) << err;
    std::remove(path.c_str());
    EXPECT_EQ(clip.codec, zoctrl::CAMCODEC_H264);
    EXPECT_EQ(clip.fps, 10);
    EXPECT_EQ(clip.width, 160);
    ASSERT_EQ(clip.frames.size(), 20u);
    ASSERT_TRUE(clip.frames[0].key);
    // Annex B, with the parameter sets in front of the key frame.
    const auto &k = clip.frames[0].data;
    ASSERT_GE(k.size(), 5u);
    EXPECT_TRUE((k[0] == 0 && k[1] == 0 && k[2] == 0 && k[3] == 1) ||
                (k[0] == 0 && k[1] == 0 && k[2] == 1));
    // decodeAll passes no codec parameters from the container, so this succeeds only if the
    // parameter sets travel inside the frames.
    Decoded d = decodeAll(AV_CODEC_ID_H264, twoLoops(clip));
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.pictures, 40);

    VideoClip none;
    EXPECT_FALSE(loadClipFromFile("/nonexistent/clip.mp4", 10, &none, &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos);
}
