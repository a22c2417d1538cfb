/*
 * Tests the recorder without a camera: first the byte scan that finds the parameter sets in front
 * of a picture, then whole recordings of a twelve-frame clip. feed() shows each packet to the
 * input's callback, where a started recorder listens, and then queues it for the decoder, from
 * which the recorder learns the picture size. Frames fed before the recorder starts therefore
 * reach the decoder only. The record callback fills file-wide variables that SetUp() resets for
 * each recording test.
 */
#include "mediatestsupport.h"
#include "zopacketmaker.h"
#include "zoplayerdecoder.h"
#include "zoplayerrecorder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

TEST(MediaRecorderTest, ExtradataEndsBeforeThePicture) {
    // Two parameter sets, 0x67 in bytes 0 to 6 and 0x68 in bytes 7 to 12; the start code of the
    // picture, 0x65, is at 13, the expected length.
    const std::vector<uint8_t> h264 = {0,    0, 0, 1, 0x67, 1, 2,    0, 0, 0, 1,
                                       0x68, 3, 0, 0, 0,    1, 0x65, 9, 9, 9};
    const std::vector<uint8_t> bare = {0, 0, 0, 1, 0x65, 9, 9, 9};
    // H.265 keeps the unit type in bits 1 to 6 of the header byte: 0x40 is 32 and 0x42 is 33, both
    // parameter sets, and 0x26 is 19, a picture. Its start code begins at byte 12.
    const std::vector<uint8_t> hevc = {0,    0, 0, 1, 0x40, 1, 0,    0, 0, 1,
                                       0x42, 1, 0, 0, 0,    1, 0x26, 1, 7, 7};
    // The last two rows reuse the H.264 bytes: MJPEG has no such units, and five bytes end before
    // a picture is reached, so both give 0.
    const struct {
        const std::vector<uint8_t> *bytes;
        int size;
        int codec;
        int expected;
    } table[] = {
        {&h264, int(h264.size()), AV_CODEC_ID_H264, 13},
        {&bare, int(bare.size()), AV_CODEC_ID_H264, 0},
        {&hevc, int(hevc.size()), AV_CODEC_ID_HEVC, 12},
        {&h264, int(h264.size()), AV_CODEC_ID_MJPEG, 0},
        {&h264, 5, AV_CODEC_ID_H264, 0},
    };
    for (const auto &row : table)
        EXPECT_EQ(ZoPlayerRecorder::extradataLength(row.bytes->data(), row.size, row.codec),
                  row.expected);
}

std::mutex eventMutex;
std::vector<int> events;
std::atomic<int> written{0}; // video packets handed to the file
// Progress comes once per video packet and is only counted. The other codes stay in a short list
// that the tests can compare exactly.
void onRecord(void *, int code, double, double) {
    std::lock_guard<std::mutex> l(eventMutex);
    if (code == ZoPlayerRecorderProgress)
        ++written;
    else
        events.push_back(code);
}
std::vector<int> recorded() {
    std::lock_guard<std::mutex> l(eventMutex);
    return events;
}

class MediaRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        written = 0;
        decoder.setInput(&input);
        decoder.start();
        frames = splitStream("clip.h264", AV_CODEC_ID_H264);
        // The frame numbers in the tests depend on this clip, with key frames at 0 and 6.
        ASSERT_EQ(frames.size(), 12u);
    }
    void TearDown() override { decoder.stop(); }
    // Feeds frames from up to but not including to, 40 ms apart from camera time 100 s; frame 6 is
    // stamped 100.24.
    void feed(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            ZoBasePlayerInputPacket *p =
                zoMakeInputPacket(frames[i].bytes.data(), int(frames[i].bytes.size()), 0x4E,
                                  frames[i].key, 1, 100.0 + i * 0.04);
            input.doPacketCallback(p); // the tap sees what the decoder gets
            // The packet is handed over here and feed() does not touch it again, so the callback
            // has to come first.
            input.pushVideo(p);
        }
    }
    ScriptedInput input;
    ZoPlayerDecoder decoder;
    std::vector<FixtureFrame> frames;
    QTemporaryDir dir;
};

TEST_F(MediaRecordingTest, WritesFromTheNextKeyFrame) {
    feed(0, 2); // the decoder learns the picture from the first key frame
    AVCodecParameters *known = avcodec_parameters_alloc();
    // A zero status is not enough: the width is known only once the decoder has worked through the
    // key frame, and the recorder needs it to open the file.
    ASSERT_TRUE(waitUntil(
        [&] { return decoder.copyStreamParameters(0, known) == 0 && known->width > 0; }, 10000));
    avcodec_parameters_free(&known);
    const QString path = dir.filePath("clip.mp4");
    ZoPlayerRecorder recorder(&input, &decoder);
    recorder.setCallback(nullptr, onRecord);
    recorder.setParams(path, "mp4", 3600.0);
    recorder.start(); // taps the input before it returns
    feed(2, 12);      // mid-GOP: frames 2..5 are dropped, 6 opens the file
    // Frames 6 to 11 make six packets. Waiting for them keeps stop() from cutting the recording
    // short.
    ASSERT_TRUE(waitUntil([&] { return written.load() == 6; }));
    recorder.stop();
    EXPECT_EQ(recorded(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(recorder.isRecording());

    AVFormatContext *fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    ASSERT_EQ(fmt->nb_streams, 1u);
    EXPECT_EQ(fmt->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(fmt->streams[0]->codecpar->width, 96);
    AVPacket *pkt = av_packet_alloc();
    int packets = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
        if (packets == 0) {
            EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
            // The file's time starts at zero although the first recorded frame carried 100.24 s.
            EXPECT_EQ(pkt->pts, 0);
        }
        ++packets;
        av_packet_unref(pkt);
    }
    EXPECT_EQ(packets, 6);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
}

TEST_F(MediaRecordingTest, StopBeforeAKeyFrameWritesNothing) {
    const QString path = dir.filePath("none.mp4");
    ZoPlayerRecorder recorder(&input, &decoder);
    recorder.setCallback(nullptr, onRecord);
    recorder.setParams(path, "mp4", 3600.0);
    recorder.start();
    feed(1, 5);
    // Nothing is reported for dropped frames, so there is no event to wait for.
    sleepMs(50);
    recorder.stop();
    // Frames 1 to 4 hold no key frame: the end is reported, but no opening.
    EXPECT_EQ(recorded(), std::vector<int>{1});
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
