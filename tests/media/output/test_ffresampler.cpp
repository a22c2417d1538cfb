/*
 * Runs sine frames through ZoFFResampler and checks the chunks of fixed size that come out. In
 * each case init() sets source and target, convert() takes one frame at a time, and popChunk()
 * hands over finished chunks until it returns null. tone() makes frames that join without a gap
 * and drain() empties the resampler while checking every chunk. The cases cover conversion, input
 * that already fits, refused settings and the joins between frames.
 */
#include "zoffresampler.h"
#include "zomediadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A frame of a 1 kHz sine in the given layout, continuing from sample start.
AVFrame *tone(int rate, int samples, int channels, AVSampleFormat format, int64_t start,
              bool withLayout = true) {
    AVFrame *f = av_frame_alloc();
    f->format = format;
    f->sample_rate = rate;
    f->nb_samples = samples;
    if (withLayout)
        av_channel_layout_default(&f->ch_layout, channels);
    else {
        // An unspecified order gives the number of channels but not their positions, as in streams
        // that carry no layout.
        f->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        f->ch_layout.nb_channels = channels;
    }
    // FFmpeg works out the buffer from format, sample count and channel layout, so all three have
    // to be set before this call.
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < samples; ++i) {
        // The phase comes from the absolute sample number, so a frame starting at 1024 goes on
        // exactly where the one before it ended.
        const double v = std::sin(2 * M_PI * 1000 * double(start + i) / rate);
        for (int c = 0; c < channels; ++c) {
            // Planar float has one array per channel, while 16 bit samples are interleaved in the
            // first: in stereo, sample 3 of the second channel is at 3 * 2 + 1 = 7.
            if (format == AV_SAMPLE_FMT_FLTP)
                reinterpret_cast<float *>(f->extended_data[c])[i] = float(0.4 * v);
            else if (format == AV_SAMPLE_FMT_S16)
                reinterpret_cast<int16_t *>(f->data[0])[i * channels + c] = int16_t(12000 * v);
            else if (planar)
                ADD_FAILURE() << "format";
        }
    }
    return f;
}

// Collects the samples of all finished chunks and counts them. Every chunk must have the full
// size, the last one included, and keep its data in the first plane. The caller of popChunk() owns
// the chunk, so it is deleted here.
std::vector<int16_t> drain(ZoFFResampler &r, int *chunks, int wantBytes) {
    std::vector<int16_t> all;
    *chunks = 0;
    while (ZoAudioData *c = r.popChunk()) {
        EXPECT_EQ(c->size0, wantBytes);
        EXPECT_EQ(c->data1, nullptr);
        const int16_t *s = reinterpret_cast<const int16_t *>(c->data0);
        // size0 counts bytes, and two of them make one sample.
        all.insert(all.end(), s, s + c->size0 / 2);
        ++*chunks;
        delete c;
    }
    return all;
}

TEST(FFResamplerTest, StereoSixteenBitChunksOf4096Bytes) {
    ZoFFResampler r;
    ASSERT_EQ(r.init(44100, AV_CH_LAYOUT_STEREO, 2, AV_SAMPLE_FMT_FLTP, 44100, AV_CH_LAYOUT_STEREO,
                     2, AV_SAMPLE_FMT_S16),
              0);
    EXPECT_TRUE(r.hasConverter());
    // 1024 samples of 2 channels at 2 bytes each are 4096 bytes.
    EXPECT_EQ(r.chunkBytes(), 4096);
    for (int i = 0; i < 4; ++i) {
        AVFrame *f = tone(44100, 1024, 2, AV_SAMPLE_FMT_FLTP, int64_t(i) * 1024);
        EXPECT_GT(r.convert(f, 0.5 * i), 0);
        av_frame_free(&f);
    }
    int chunks = 0;
    drain(r, &chunks, 4096);
    // The four frames hold four chunks' worth of samples; asking for three leaves room for samples
    // still held inside.
    EXPECT_GE(chunks, 3);
}

TEST(FFResamplerTest, SourceInTheTargetFormatNeedsNoConverter) {
    ZoFFResampler r;
    ASSERT_EQ(r.init(48000, AV_CH_LAYOUT_STEREO, 2, AV_SAMPLE_FMT_S16, 48000, AV_CH_LAYOUT_STEREO,
                     2, AV_SAMPLE_FMT_S16),
              0);
    EXPECT_FALSE(r.needsConversion());
    EXPECT_FALSE(r.hasConverter());
    AVFrame *f = tone(48000, 2048, 2, AV_SAMPLE_FMT_S16, 0);
    EXPECT_EQ(r.convert(f, 1.25), 2048);
    av_frame_free(&f);
    // 2048 stereo samples take 8192 bytes, which is exactly two chunks.
    ASSERT_EQ(r.chunkCount(), 2);
    ZoAudioData *c = r.popChunk();
    EXPECT_DOUBLE_EQ(c->time, 1.25);
    EXPECT_EQ(c->format, AV_SAMPLE_FMT_S16);
    delete c;
    // One chunk is still queued at this point, and reset() has to drop it.
    r.reset();
    EXPECT_EQ(r.chunkCount(), 0);
}

// The target layout is passed as 0 throughout, and mostly the source layout too, so both have to
// be derived from the channel counts. With no layout and a count of 0 there is nothing to derive
// one from.
TEST(FFResamplerTest, InitCases) {
    struct Case {
        int64_t srcLayout;
        int srcChannels;
        int srcFormat;
        int dstChannels;
        int dstFormat;
        int result;
    } cases[] = {
        {0, 2, AV_SAMPLE_FMT_S16, 2, AV_SAMPLE_FMT_FLT, 0},   // stereo without a layout
        {0, 1, AV_SAMPLE_FMT_FLTP, 2, AV_SAMPLE_FMT_S16, 0},  // mono without a layout
        {0, 2, AV_SAMPLE_FMT_S16, 2, AV_SAMPLE_FMT_S16P, 0},  // planar stereo fits
        {0, 2, AV_SAMPLE_FMT_S16, 6, AV_SAMPLE_FMT_S16P, -1}, // planar 5.1 does not
        {0, 2, AV_SAMPLE_FMT_NONE, 2, AV_SAMPLE_FMT_S16, -1}, // rejected by the converter
        {0, 0, AV_SAMPLE_FMT_S16, 2, AV_SAMPLE_FMT_S16, -1},
    };
    for (const Case &c : cases) {
        // A new object for each row, so a failed init() cannot affect the next case.
        ZoFFResampler r;
        EXPECT_EQ(r.init(44100, c.srcLayout, c.srcChannels, c.srcFormat, 48000, 0, c.dstChannels,
                         c.dstFormat),
                  c.result)
            << c.srcChannels << " " << c.srcFormat << " " << c.dstChannels;
    }
}

TEST(FFResamplerTest, RejectedConversionGivesNoChunks) {
    ZoFFResampler r;
    EXPECT_EQ(r.init(44100, 0, 2, AV_SAMPLE_FMT_NONE, 48000, 0, 2, AV_SAMPLE_FMT_S16), -1);
    // The frame itself is valid, so the refusal below comes from the failed init() and not from
    // the input.
    AVFrame *f = tone(44100, 1024, 2, AV_SAMPLE_FMT_S16, 0);
    EXPECT_LT(r.convert(f, 0.0), 0);
    av_frame_free(&f);
    EXPECT_EQ(r.chunkCount(), 0);
    EXPECT_EQ(r.popChunk(), nullptr);
}

TEST(FFResamplerTest, StereoWithoutLayoutGivesChunks) {
    ZoFFResampler r;
    ASSERT_EQ(r.init(44100, 0, 2, AV_SAMPLE_FMT_S16, 48000, 0, 2, AV_SAMPLE_FMT_S16), 0);
    for (int i = 0; i < 4; ++i) {
        AVFrame *f = tone(44100, 1024, 2, AV_SAMPLE_FMT_S16, int64_t(i) * 1024, false);
        EXPECT_GT(r.convert(f, 0.0), 0);
        av_frame_free(&f);
    }
    // 4096 samples at 44100 Hz become about 4458 at 48000 Hz, a little over four chunks of 1024.
    // Three are enough here because some samples may still be held back.
    EXPECT_GE(r.chunkCount(), 3);
}

// Rate conversion runs on across frame edges: the sine comes out without
// a step where one frame ends and the next begins.
TEST(FFResamplerTest, ConversionIsContinuousAcrossFrames) {
    ZoFFResampler r;
    ASSERT_EQ(r.init(44100, AV_CH_LAYOUT_MONO, 1, AV_SAMPLE_FMT_S16, 48000, AV_CH_LAYOUT_MONO, 1,
                     AV_SAMPLE_FMT_S16),
              0);
    const int frames = 40, n = 1024;
    for (int i = 0; i < frames; ++i) {
        AVFrame *f = tone(44100, n, 1, AV_SAMPLE_FMT_S16, int64_t(i) * n);
        r.convert(f, 0.0);
        av_frame_free(&f);
    }
    // Brings out the samples still inside the converter and the unfinished chunk, which would
    // otherwise be missing from the count.
    r.flush(0.0);
    int chunks = 0;
    const std::vector<int16_t> s = drain(r, &chunks, 2048);
    const double expected = double(frames) * n * 48000 / 44100;
    // 40960 input samples should give about 44582. The tolerance is slightly more than one chunk
    // of 1024 samples, since the end falls inside a chunk.
    EXPECT_NEAR(double(s.size()), expected, 1100.0);
    // Largest step of a 1 kHz sine of amplitude 12000 at 48 kHz: ~1571.
    int worst = 0;
    // The first 200 samples are left out because the converter's filter is still settling there. A
    // break at a frame edge would show as a jump above the sine's own steepest step.
    for (size_t i = 200; i + 1 < s.size(); ++i)
        worst = std::max(worst, std::abs(int(s[i + 1]) - int(s[i])));
    EXPECT_LT(worst, 1800);
}

} // namespace
