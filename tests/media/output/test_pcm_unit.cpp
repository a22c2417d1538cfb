/*
 * Tests format mapping, the player's answers before it is opened, and sample conversion, all
 * without a sound device. The converter tests share one pattern: convert() takes a generated tone
 * frame and adds to an internal buffer, available() tells how many bytes wait there, and read()
 * hands out the size asked for or refuses. Sound quality is judged from the collected samples, by
 * their largest step and by toneLevel at two frequencies.
 */
#include "pcmtestsupport.h"
#include "zoaudioconverter.h"
#include "zopcmplayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(MediaPcmFormatTest, SampleFormatTables) {
    // Both 8-bit types map to the unsigned format, so the way back, tested by the second table,
    // can only yield unsigned. 24 bits has no match.
    const struct {
        int size;
        QAudioFormat::SampleType type;
        int format;
    } table[] = {
        {8, QAudioFormat::UnSignedInt, AV_SAMPLE_FMT_U8},
        {8, QAudioFormat::SignedInt, AV_SAMPLE_FMT_U8},
        {16, QAudioFormat::SignedInt, AV_SAMPLE_FMT_S16},
        {32, QAudioFormat::Float, AV_SAMPLE_FMT_FLT},
        {32, QAudioFormat::SignedInt, AV_SAMPLE_FMT_S32},
        {64, QAudioFormat::Float, AV_SAMPLE_FMT_DBL},
        {24, QAudioFormat::SignedInt, AV_SAMPLE_FMT_NONE},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(ZoPcmPlayer::sampleFormatOf(row.size, row.type), row.format);
    }
    const struct {
        int format, size;
        QAudioFormat::SampleType type;
    } back[] = {
        {AV_SAMPLE_FMT_U8, 8, QAudioFormat::UnSignedInt},
        {AV_SAMPLE_FMT_S16, 16, QAudioFormat::SignedInt},
        {AV_SAMPLE_FMT_S32, 32, QAudioFormat::SignedInt},
        {AV_SAMPLE_FMT_FLT, 32, QAudioFormat::Float},
        {AV_SAMPLE_FMT_DBL, 64, QAudioFormat::Float},
    };
    for (const auto &row : back) {
        int size = 0;
        QAudioFormat::SampleType type = QAudioFormat::Unknown;
        EXPECT_EQ(ZoPcmPlayer::sampleSizeAndTypeOf(row.format, &size, &type), 0);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(type, row.type);
    }
    // Planar samples are refused, here with null outputs, so the refusal must come before anything
    // is stored.
    EXPECT_EQ(ZoPcmPlayer::sampleSizeAndTypeOf(AV_SAMPLE_FMT_S16P, nullptr, nullptr), -1);
}

TEST(MediaPcmPlayerTest, WithoutDeviceEverythingFailsQuietly) {
    ZoPcmPlayer player;
    const char bytes[4] = {};
    EXPECT_EQ(player.write(bytes, 4), -1);
    EXPECT_EQ(player.write(bytes, -4), -1);
    AVFrame *f = makeToneFrame(8000, 160, 1000, 0);
    EXPECT_EQ(player.writeFrame(f), -1); // never opened: no format
    av_frame_free(&f);
    player.interrupt();
    EXPECT_TRUE(player.isInterrupted());
    player.setVolume(0.5f);
    EXPECT_FLOAT_EQ(player.volume(), 0.5f);
    player.stop();
    EXPECT_TRUE(player.isStopped());
}

// 8 kHz mono to 48 kHz stereo, fed frame after frame: the output is one
// continuous tone, not pieces flushed at every frame end.
TEST(MediaAudioConverterTest, ConvertsContinuously) {
    ZoAudioConverter conv(48000, ZoAudioConverter::layoutOf(2), 2, AV_SAMPLE_FMT_S16);
    std::vector<int16_t> left;
    const int frames = 50, samples = 160;
    for (int i = 0; i < frames; ++i) {
        AVFrame *f = makeToneFrame(8000, samples, 1000, int64_t(i) * samples);
        EXPECT_GE(conv.convert(f), 0);
        av_frame_free(&f);
        uint8_t chunk[1024];
        // 1024 bytes hold 256 stereo frames of two 16-bit samples, hence 512 values, of which
        // every second one is left.
        while (conv.read(chunk, 1024) == 1024) {
            const int16_t *s = reinterpret_cast<const int16_t *>(chunk);
            for (int k = 0; k < 512; k += 2) {
                left.push_back(s[k]);
                EXPECT_EQ(s[k], s[k + 1]); // both channels carry the mono signal
            }
        }
        EXPECT_LT(conv.available(), 1024); // a remainder waits for the next frame
    }
    // 50 frames of 160 samples at six times the rate make 48000. Up to 400 may be missing: fewer
    // than 256 stay unread, the rest is allowance for what the resampler holds back.
    const size_t expected = size_t(frames) * samples * 6;
    EXPECT_GT(left.size(), expected - 400);
    EXPECT_LE(left.size(), expected);
    // A 1 kHz sine at 48 kHz moves at most 2*pi/48 of its amplitude a sample.
    int worst = 0;
    for (size_t i = 200; i + 1 < left.size(); ++i)
        worst = std::max(worst, std::abs(left[i + 1] - left[i]));
    // With amplitude 12000 the largest step is about 1571, or 1885 with the 20 percent margin; a
    // gap between frames can exceed it.
    EXPECT_LT(worst, 12000 * 2 * M_PI / 48 * 1.2);
    EXPECT_GT(toneLevel(left, 48000, 1000), 10 * toneLevel(left, 48000, 1700));
}

TEST(MediaAudioConverterTest, ReadNeedsEnoughBytes) {
    ZoAudioConverter conv(8000, ZoAudioConverter::layoutOf(1), 1, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(conv.bufferBytes(), 4096 * 2);
    AVFrame *f = makeToneFrame(8000, 100, 1000, 0);
    conv.convert(f);
    av_frame_free(&f);
    uint8_t buf[8192];
    // -1 asks for bufferBytes(), here 8192 bytes, while 100 samples give about 200.
    EXPECT_EQ(conv.read(buf, -1), -1); // one buffer's worth is not there yet
    const int have = conv.available();
    EXPECT_GT(have, 0);
    EXPECT_EQ(conv.read(buf, have + 1), -1);
    EXPECT_EQ(conv.read(buf, have), have);
    conv.reset();
    EXPECT_EQ(conv.available(), 0);
}

TEST(MediaAudioConverterTest, FormatChangeRebuilds) {
    ZoAudioConverter conv(16000, ZoAudioConverter::layoutOf(1), 1, AV_SAMPLE_FMT_S16);
    AVFrame *a = makeToneFrame(8000, 800, 500, 0);
    AVFrame *b = makeToneFrame(16000, 800, 500, 0);
    EXPECT_GE(conv.convert(a), 0);
    const int afterA = conv.available();
    EXPECT_GE(conv.convert(b), 0); // same rate as the output: passes through
    // 800 samples are 1600 bytes, and 1400 of them must arrive on top of afterA, so output already
    // converted has to survive the rebuild.
    EXPECT_GE(conv.available() - afterA, 2 * 700);
    av_frame_free(&a);
    av_frame_free(&b);
    EXPECT_LT(conv.convert(nullptr), 0);
}

} // namespace
