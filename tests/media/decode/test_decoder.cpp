/*
 * Feeds packets from small fixture clips, and deliberately broken ones, to ZoPlayerDecoder and
 * checks which frames come out. A scripted input hands packets to the decoder's video and audio
 * threads; the tests pop finished frames from its queues and give each one back, while the input
 * counts what is still queued and what was freed. The decoder holds only a few frames at a time,
 * so a test that stops popping also stops the decoding. Packet times serve as labels that tell
 * which packet a frame came from.
 */
#include "mediatestsupport.h"
#include "zocameracodec.h"
#include "zoframeconverter.h"
#include "zomediadata.h"
#include "zopacketmaker.h"
#include "zoplayerdecoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// These are the camera's own codec numbers, as carried in a packet; the decoder translates them to
// FFmpeg ids.
constexpr uint16_t kH264 = 0x4E, kHevc = 0x50, kMjpeg = 0x4F, kAlaw = 0x89, kG726 = 0x8F;

// Starts the decoder on an empty input, so both threads are already waiting when a test pushes its
// first packet.
class MediaDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The input has to be set before start(), because the threads begin to read from it at
        // once.
        decoder.setInput(&input);
        ASSERT_EQ(decoder.start(), 0);
    }
    void TearDown() override { decoder.stop(); }

    // The key mark is passed separately from the frame, so a test can mark a picture as non-key
    // although it would decode on its own.
    void push(const FixtureFrame &f, uint16_t codec, double time, bool markKey) {
        input.pushVideo(
            zoMakeInputPacket(f.bytes.data(), int(f.bytes.size()), codec, markKey, 1, time));
    }
    // Takes video frames until `expected` came or msec passed.
    std::vector<double> drainVideo(int expected, int msec = 3000) {
        std::vector<double> times;
        waitUntil(
            [&] {
                ZoBasePlayerDecoderFrame *f = nullptr;
                while (int(times.size()) < expected && decoder.popVideoFrame(&f) == 0) {
                    EXPECT_NE(f->frame, nullptr);
                    times.push_back(f->time);
                    // Each popped frame has to go back to the decoder, which uses the record
                    // again.
                    decoder.freeVideoFrame(f);
                }
                return int(times.size()) >= expected;
            },
            msec);
        return times;
    }

    // Declared before the decoder and therefore destroyed after it, so the decoder never outlives
    // the input it points to.
    ScriptedInput input;
    ZoPlayerDecoder decoder;
};

TEST(MediaDecoderIdleTest, NoQueuesBeforeStart) {
    ZoPlayerDecoder d;
    // A deliberately bad pointer, never followed: finding null afterwards proves that a failed pop
    // clears the output.
    ZoBasePlayerDecoderFrame *f = reinterpret_cast<ZoBasePlayerDecoderFrame *>(1);
    EXPECT_EQ(d.popVideoFrame(&f), -1);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(d.popAudioFrame(&f), -1);
    EXPECT_FALSE(d.isRunning());
    EXPECT_EQ(d.videoCodecContext(), nullptr);
}

TEST_F(MediaDecoderTest, PacketsBeforeFirstKeyAreNeverDecoded) {
    // Every JPEG decodes on its own, so a decoded non-key packet would show.
    const std::vector<FixtureFrame> frames = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    ASSERT_EQ(frames.size(), 4u);
    // Times 0 and 1 come before any key mark and must be dropped. The mark at 2 opens the way, and
    // 3 then passes without one.
    push(frames[0], kMjpeg, 0.0, false);
    push(frames[1], kMjpeg, 1.0, false);
    push(frames[2], kMjpeg, 2.0, true);
    push(frames[3], kMjpeg, 3.0, false);
    const std::vector<double> times = drainVideo(2);
    EXPECT_EQ(times, (std::vector<double>{2.0, 3.0}));
    // The dropped packets have to be freed as well, so the count is four although only two frames
    // came out.
    EXPECT_TRUE(waitUntil([&] { return input.videoFreed.load() == 4; }));
    EXPECT_EQ(drainVideo(1, 100).size(), 0u);
}

// Records the output gives back are used again: a long stream makes no
// more of them than are queued and in the consumer's hands at one time.
TEST_F(MediaDecoderTest, ASteadyStreamReusesItsFrameRecords) {
    const std::vector<FixtureFrame> frames = splitStream("clip.h264", AV_CODEC_ID_H264);
    ASSERT_FALSE(frames.empty());
    constexpr int kRounds = 10;
    // Ten passes over the clip; with its 12 frames that is 120 packets.
    const int total = kRounds * int(frames.size());
    for (int i = 0; i < total; ++i) {
        const FixtureFrame &f = frames[size_t(i) % frames.size()];
        // Times keep rising across the passes: the last packet has 0.04 * 119 = 4.76, which shows
        // that the end of the stream was reached.
        push(f, kH264, 0.04 * i, f.key);
    }
    const std::vector<double> times = drainVideo(total, int(limitMs(10000)));
    ASSERT_EQ(int(times.size()), total);
    EXPECT_DOUBLE_EQ(times.back(), 0.04 * (total - 1));
    // The small limit stays the same however long the stream is. One new record per frame would
    // give as many records as packets.
    EXPECT_LE(decoder.recordsMade(), ZoPlayerDecoder::kMaxVideoFrames + 2);
}

TEST_F(MediaDecoderTest, HoldsAtMostThreeFrames) {
    const std::vector<FixtureFrame> frames = splitStream("clip.h264", AV_CODEC_ID_H264);
    ASSERT_EQ(frames.size(), 12u);
    ASSERT_TRUE(frames[0].key);
    for (size_t i = 0; i < frames.size(); ++i)
        push(frames[i], kH264, double(i), frames[i].key);
    // Nobody pops, so the decoder takes three of the 12 packets and leaves 9.
    ASSERT_TRUE(waitUntil([&] { return input.videoQueued() == 9; }));
    // Long enough for a fourth packet to be taken if the limit did not hold.
    sleepMs(150);
    EXPECT_EQ(input.videoQueued(), 9);
    std::vector<double> times = drainVideo(3, 10);
    EXPECT_EQ(times, (std::vector<double>{0.0, 1.0, 2.0}));
    // Taking frames lets it go on, still three ahead.
    const std::vector<double> rest = drainVideo(9);
    EXPECT_EQ(rest.size(), 9u) << "queued " << input.videoQueued() << " running "
                               << decoder.isRunning();
    // The context is still there because the input was not finished, so the video thread is
    // waiting and has not ended.
    EXPECT_EQ(decoder.videoCodecContext()->codec_id, AV_CODEC_ID_H264);
}

TEST_F(MediaDecoderTest, CodecChangeReopensWithoutNewKeyWait) {
    const std::vector<FixtureFrame> h264 = splitStream("clip.h264", AV_CODEC_ID_H264);
    const std::vector<FixtureFrame> hevc = splitStream("clip.h265", AV_CODEC_ID_HEVC);
    const std::vector<FixtureFrame> jpeg = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    ASSERT_EQ(hevc.size(), 12u);
    ASSERT_TRUE(hevc[0].key);
    for (int i = 0; i < 6; ++i)
        push(h264[size_t(i)], kH264, i, h264[size_t(i)].key);
    // All six are taken before the codec changes, so the next drain returns only frames of the new
    // stream.
    std::vector<double> times = drainVideo(6);
    ASSERT_EQ(times.size(), 6u);
    for (int i = 0; i < 6; ++i)
        push(hevc[size_t(i)], kHevc, 10 + i, hevc[size_t(i)].key);
    times = drainVideo(6);
    EXPECT_EQ(times, (std::vector<double>{10, 11, 12, 13, 14, 15}));
    ASSERT_NE(decoder.videoCodecContext(), nullptr);
    EXPECT_EQ(decoder.videoCodecContext()->codec_id, AV_CODEC_ID_HEVC);
    // The key-frame wait is not armed again by a reopen.
    push(jpeg[0], kMjpeg, 20.0, false);
    EXPECT_EQ(drainVideo(1), std::vector<double>{20.0});
    EXPECT_EQ(decoder.videoCodecContext()->codec_id, AV_CODEC_ID_MJPEG);
}

TEST_F(MediaDecoderTest, CodecZeroEndsVideoThread) {
    const std::vector<FixtureFrame> jpeg = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    push(jpeg[0], 0x90, 0.0, true); // a camera codec nobody maps
    push(jpeg[1], kMjpeg, 1.0, true);
    // One of the two packets was taken and ended the thread; the other stays although it is a good
    // key picture.
    ASSERT_TRUE(waitUntil([&] { return input.videoQueued() == 1; }));
    sleepMs(150);
    EXPECT_EQ(input.videoQueued(), 1); // nobody takes packets any more
    EXPECT_EQ(decoder.videoCodecContext(), nullptr);
    EXPECT_TRUE(decoder.isRunning()); // the audio thread goes on
    // Ending the input lets the audio thread finish too, and only then does the decoder count as
    // stopped.
    input.finish();
    EXPECT_TRUE(waitUntil([&] { return !decoder.isRunning(); }, 1000));
}

TEST_F(MediaDecoderTest, FlushRearmsKeyWait) {
    const std::vector<FixtureFrame> jpeg = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    push(jpeg[0], kMjpeg, 0.0, true);
    EXPECT_EQ(drainVideo(1), std::vector<double>{0.0});
    decoder.flush();
    // After the flush, 1 and 2 are dropped like packets at the start of a stream, and 3 is the
    // first to come out.
    push(jpeg[1], kMjpeg, 1.0, false);
    push(jpeg[2], kMjpeg, 2.0, false);
    push(jpeg[3], kMjpeg, 3.0, true);
    EXPECT_EQ(drainVideo(1), std::vector<double>{3.0});
    // All packets are accounted for: one shown before the flush, two dropped and one shown after
    // it.
    EXPECT_EQ(input.videoFreed.load(), 4);
}

TEST_F(MediaDecoderTest, EndsWhenInputEndsAndDrained) {
    const std::vector<FixtureFrame> jpeg = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    push(jpeg[0], kMjpeg, 0.0, true);
    // Ended before the frame is taken: a finished input must not lose pictures that were already
    // on their way.
    input.finish();
    EXPECT_EQ(drainVideo(1), std::vector<double>{0.0});
    EXPECT_TRUE(waitUntil([&] { return !decoder.isRunning(); }, 1000));
    // The codec context goes away with the thread that used it. Calling stop() after the threads
    // have ended by themselves must also work.
    EXPECT_EQ(decoder.videoCodecContext(), nullptr);
    decoder.stop();
    EXPECT_FALSE(decoder.isRunning());
}

TEST_F(MediaDecoderTest, CameraAudioDecodes) {
    const struct {
        const char *fixture;
        uint16_t codec;
        // A-law has one byte per sample, so 2000 samples make six pieces of 320 bytes and a last
        // one of 80. The short piece has to be decoded too.
        size_t piece;
        int samples; // in the whole fixture
    } table[] = {{"tone.alaw", kAlaw, 320, 2000}, {"tone.g726", kG726, 80, 4000}};
    // Both rows run through the same decoder, so the second one also checks a change of audio
    // codec.
    for (const auto &row : table) {
        SCOPED_TRACE(row.fixture);
        const std::vector<FixtureFrame> pieces = splitBytes(row.fixture, row.piece);
        double t = 0.0;
        for (const FixtureFrame &p : pieces) {
            input.pushAudio(
                zoMakeInputPacket(p.bytes.data(), int(p.bytes.size()), row.codec, 1, 2, t));
            t += 0.04;
        }
        int samples = 0;
        waitUntil([&] {
            ZoBasePlayerDecoderFrame *f = nullptr;
            while (decoder.popAudioFrame(&f) == 0) {
                EXPECT_EQ(f->frame->sample_rate, 8000);
                EXPECT_EQ(f->frame->ch_layout.nb_channels, 1);
                samples += f->frame->nb_samples;
                decoder.freeAudioFrame(f);
            }
            // Waits for at least the expected number; the exact comparison after it then catches
            // surplus samples.
            return samples >= row.samples;
        });
        EXPECT_EQ(samples, row.samples);
        ASSERT_NE(decoder.audioCodecContext(), nullptr);
        EXPECT_EQ(decoder.audioCodecContext()->codec_id, zoCameraCodecToFFmpeg(row.codec));
    }
}

// A JPEG whose frame header claims another size.
std::vector<uint8_t> resizedJpeg(std::vector<uint8_t> bytes, int w, int h) {
    // Writing the test as i + 8 keeps all four writes inside the buffer and avoids going below
    // zero with unsigned sizes. Bytes without the marker come back unchanged.
    for (size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            // After the two marker bytes come two for the length and one for the precision, then
            // height and width, high byte first. 16000 is 0x3E80 and is written as 3E 80.
            bytes[i + 5] = uint8_t(h >> 8);
            bytes[i + 6] = uint8_t(h);
            bytes[i + 7] = uint8_t(w >> 8);
            bytes[i + 8] = uint8_t(w);
            break;
        }
    }
    return bytes;
}

TEST_F(MediaDecoderTest, HostileVideoPacketsNeverCrash) {
    const std::vector<FixtureFrame> h264 = splitStream("clip.h264", AV_CODEC_ID_H264);
    const std::vector<FixtureFrame> hevc = splitStream("clip.h265", AV_CODEC_ID_HEVC);
    const std::vector<FixtureFrame> jpeg = splitStream("clip.mjpeg", AV_CODEC_ID_MJPEG);
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(hevc.empty());
    ASSERT_FALSE(jpeg.empty());
    // A fixed seed gives the same garbage in each run, so a failure can be repeated. The table's
    // entries are evaluated in order, which keeps each row's bytes the same as well.
    std::mt19937 random(8);
    auto garbage = [&](size_t n) {
        std::vector<uint8_t> b(n);
        for (uint8_t &x : b)
            x = uint8_t(random());
        return b;
    };
    auto half = [](const FixtureFrame &f) {
        return std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + long(f.bytes.size() / 2));
    };
    const struct {
        const char *name;
        uint16_t codec;
        std::vector<uint8_t> bytes;
    } table[] = {
        {"garbage h264", kH264, garbage(4096)},
        {"one byte h264", kH264, garbage(1)},
        {"truncated h264 key", kH264, half(h264[0])},
        {"hevc bytes as h264", kH264, hevc[0].bytes},
        {"garbage hevc", kHevc, garbage(3000)},
        {"truncated hevc key", kHevc, half(hevc[0])},
        {"h264 bytes as hevc", kHevc, h264[0].bytes},
        {"garbage mjpeg", kMjpeg, garbage(2000)},
        {"truncated mjpeg", kMjpeg, half(jpeg[0])},
        {"h264 bytes as mjpeg", kMjpeg, h264[0].bytes},
        {"huge mjpeg", kMjpeg, resizedJpeg(jpeg[0].bytes, 65535, 65535)},
        {"very large mjpeg", kMjpeg, resizedJpeg(jpeg[0].bytes, 16000, 16000)},
        {"mpeg4 garbage", 0x4C, garbage(500)},
        {"h263 garbage", 0x4D, garbage(500)},
    };
    int pushed = 0;
    for (const auto &row : table) {
        // Every packet is marked as key, so the wait for a key frame cannot drop it before the
        // decoder has seen it. The row number is its time.
        input.pushVideo(zoMakeInputPacket(row.bytes.data(), int(row.bytes.size()), row.codec, 1, 1,
                                          double(pushed)));
        ++pushed;
    }
    // A good picture still comes through after all of them.
    input.pushVideo(
        zoMakeInputPacket(jpeg[0].bytes.data(), int(jpeg[0].bytes.size()), kMjpeg, 1, 1, 100.0));
    // Fourteen bad packets and one good one make 15 to be freed.
    ++pushed;
    // Whatever the decoder made of the bad ones goes through the picture
    // copy too, so an over-read shows under the address checker.
    ZoFrameConverter converter;
    bool good = false;
    waitUntil(
        [&] {
            ZoBasePlayerDecoderFrame *f = nullptr;
            while (decoder.popVideoFrame(&f) == 0) {
                // Owns the copy, which may be null for a picture the converter does not take; that
                // is acceptable for the bad ones.
                std::unique_ptr<ZoYUV420P> copy(converter.convert(f->frame));
                // The rows above use times 0 to 13, so 100 can only be the good picture.
                if (f->time == 100.0) {
                    good = copy != nullptr;
                    EXPECT_EQ(copy ? copy->width : 0, f->frame->width);
                }
                decoder.freeVideoFrame(f);
            }
            // Popping goes on until both hold, because frames left in a full queue would keep the
            // decoder from reaching the remaining packets.
            return good && input.videoFreed.load() == pushed;
        },
        5000);
    EXPECT_TRUE(good);
    EXPECT_EQ(input.videoFreed.load(), pushed);
    EXPECT_TRUE(decoder.isRunning());
}

TEST(MediaDecoderAudioTest, HostileAudioPacketsNeverCrash) {
    std::mt19937 random(26);
    const uint16_t codecs[] = {0x87, 0x89, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F};
    // Very short, odd and large packets, so that whole blocks as well as cut ones reach each
    // codec.
    const size_t sizes[] = {1, 7, 33, 34, 160, 1021, 4096};
    for (uint16_t codec : codecs) {
        SCOPED_TRACE(codec);
        // A new input and decoder for each codec, so damage from one cannot hide in or spoil the
        // next. The input comes first so that it outlives the decoder.
        ScriptedInput in;
        ZoPlayerDecoder d;
        d.setInput(&in);
        ASSERT_EQ(d.start(), 0);
        for (size_t n : sizes) {
            std::vector<uint8_t> b(n);
            for (uint8_t &x : b)
                x = uint8_t(random());
            in.pushAudio(zoMakeInputPacket(b.data(), int(b.size()), codec, 1, 2, 0.0));
        }
        // With the input ended, the decoder stops once everything is used up, which gives the wait
        // below a clear end.
        in.finish();
        // Every frame that comes out is a well-formed one.
        EXPECT_TRUE(waitUntil(
            [&] {
                ZoBasePlayerDecoderFrame *f = nullptr;
                while (d.popAudioFrame(&f) == 0) {
                    EXPECT_GT(f->frame->ch_layout.nb_channels, 0);
                    // A frame without samples is accepted, but one without a channel is not.
                    EXPECT_GE(f->frame->nb_samples, 0);
                    d.freeAudioFrame(f);
                }
                return !d.isRunning();
            },
            5000));
        d.stop();
    }
}

} // namespace
