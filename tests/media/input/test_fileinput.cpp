#include "mediatestsupport.h"
#include "zoplayerinput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Records the input's events in order.
struct Events {
    std::mutex mutex;
    std::vector<int> codes;
    static void onEvent(void *user, int code) {
        Events *self = static_cast<Events *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->codes.push_back(code);
    }
    int count(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (int c : codes)
            n += c == code;
        return n;
    }
    std::vector<int> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
};

class FileInputTest : public ::testing::Test {
protected:
    void start(const char *fixture) {
        input.setUrl(QString::fromStdString(fixturePath(fixture)));
        input.setEventCallback(&events, &Events::onEvent);
        ASSERT_EQ(input.start(), 0);
    }
    // Pops the next video packet, waiting for it; null after the limit.
    ZoBasePlayerInputPacket *nextVideo() {
        ZoBasePlayerInputPacket *p = nullptr;
        waitUntil([&] { return input.popVideoPacket(&p) == 0; }, int(limitMs(3000)));
        return p;
    }
    Events events; // outlives the input, which reports to it until it ends
    ZoPlayerInput input;
};

TEST_F(FileInputTest, FilterTable) {
    struct Case {
        AVCodecID id;
        const char *filter;
    } cases[] = {{AV_CODEC_ID_H264, "h264_mp4toannexb"},
                 {AV_CODEC_ID_HEVC, "hevc_mp4toannexb"},
                 {AV_CODEC_ID_AAC, "aac_adtstoasc"},
                 {AV_CODEC_ID_DTS, "dca_core"},
                 {AV_CODEC_ID_MJPEG, nullptr}};
    for (const Case &c : cases) {
        const char *got = ZoPlayerInput::filterFor(c.id);
        EXPECT_EQ(std::string(got ? got : "-"), std::string(c.filter ? c.filter : "-"));
    }
}

TEST_F(FileInputTest, UndrainedVideoQueueHoldsAtMostTwoPackets) {
    start("av.mp4");
    ASSERT_TRUE(waitUntil([&] { return input.videoQueued() == 2; }, int(limitMs(3000))));
    int most = 0;
    for (int i = 0; i < 100; ++i) {
        most = std::max(most, input.videoQueued());
        sleepMs(2);
    }
    EXPECT_EQ(most, 2);
    EXPECT_EQ(events.all().front(), ZoBasePlayerInputOpened);
    EXPECT_TRUE(input.isRunning());
    EXPECT_NEAR(input.duration(), 2.0, 0.05);
}

// Pops video packets until their times step anywhere but one frame on;
// returns the times (after those given) up to and including that packet.
std::vector<double> popUntilJump(ZoPlayerInput &input,
                                 std::function<ZoBasePlayerInputPacket *()> next, bool *key,
                                 std::vector<double> times = {}) {
    while (times.size() < 500) {
        ZoBasePlayerInputPacket *p = next();
        if (!p)
            break;
        times.push_back(p->time);
        *key = p->packet && (p->packet->flags & AV_PKT_FLAG_KEY);
        input.freeVideoPacket(p);
        const size_t n = times.size();
        if (n >= 2 && std::abs(times[n - 1] - times[n - 2] - 0.04) > 1e-6)
            break;
    }
    return times;
}

TEST_F(FileInputTest, EndOfFileRestartsAtZeroWithSeekEvent) {
    start("av.mp4");
    bool key = false;
    const std::vector<double> times = popUntilJump(
        input, [&] { return nextVideo(); }, &key);
    ASSERT_GE(times.size(), 3u);
    // The restart's event comes before its first packet.
    EXPECT_EQ(events.count(ZoBasePlayerInputSeekDone), 1);
    EXPECT_DOUBLE_EQ(times.back(), 0.0);
    EXPECT_TRUE(key);
    // The restart flushes what was queued: at most the last two packets.
    EXPECT_GE(times[times.size() - 2], 1.88 - 1e-6);
    EXPECT_EQ(events.all().front(), ZoBasePlayerInputOpened);
}

TEST_F(FileInputTest, SeekGoesToTheKeyFrameBeforeTheTarget) {
    start("av.mp4");
    ZoBasePlayerInputPacket *first = nextVideo();
    ASSERT_NE(first, nullptr);
    const double before = first->time;
    delete first;
    input.seek(1.0);
    bool key = false;
    // The seek may be served before the next pop: the jump counts from the
    // packet taken before it.
    const std::vector<double> times =
        popUntilJump(input, [&] { return nextVideo(); }, &key, {before});
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(events.count(ZoBasePlayerInputSeekDone), 1);
    // Key frames every 12 frames: 0.96 s is the one before 1.0 s.
    EXPECT_NEAR(times.back(), 0.96, 1e-6);
    EXPECT_TRUE(key);
}

TEST_F(FileInputTest, UnopenableUrlGivesOpenFailed) {
    start("missing.mp4");
    ASSERT_TRUE(waitUntil([&] { return !input.isRunning(); }));
    EXPECT_EQ(events.all(), std::vector<int>{ZoBasePlayerInputOpenFailed});
    EXPECT_LT(input.duration(), 0.0);
    AVCodecContext *ctx = nullptr;
    EXPECT_EQ(input.getCodec(0, 0, &ctx, nullptr), 0);
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(FileInputTest, AudioIsDroppedOnceNobodyTakesIt) {
    start("av.mp4");
    int most = 0;
    while (events.count(ZoBasePlayerInputSeekDone) < 20) {
        delete nextVideo();
        most = std::max(most, input.audioQueued());
    }
    EXPECT_LE(most, ZoPlayerInput::kMaxAudioPackets);
    EXPECT_GT(input.audioDiscarded(), 0);
    // Audio taken again is queued again.
    while (input.popAudioPacket(nullptr) == 0) {
    }
    const long long dropped = input.audioDiscarded();
    ASSERT_TRUE(waitUntil([&] {
        delete nextVideo();
        return input.audioQueued() > 0;
    }));
    EXPECT_EQ(input.audioDiscarded(), dropped);
}

TEST_F(FileInputTest, AudioOnlySourceWaitsForItsConsumer) {
    start("tone.m4a");
    ASSERT_TRUE(waitUntil([&] { return input.audioQueued() == ZoPlayerInput::kMaxAudioPackets; }));
    sleepMs(50);
    EXPECT_EQ(input.audioQueued(), ZoPlayerInput::kMaxAudioPackets);
    EXPECT_EQ(input.audioDiscarded(), 0);
    ZoBasePlayerInputPacket *p = nullptr;
    ASSERT_EQ(input.popAudioPacket(&p), 0);
    EXPECT_EQ(p->type, ZoBasePlayerInputPacket::Audio);
    EXPECT_EQ(p->codecId, AV_CODEC_ID_AAC);
    EXPECT_LE(p->time, 0.0);
    delete p;
}

// The decoder gets contexts made from the streams; the packets it decodes
// keep their data after the reader moved on.
TEST_F(FileInputTest, LentContextsDecodeQueuedPackets) {
    start("av.mp4");
    ASSERT_TRUE(waitUntil([&] { return input.videoQueued() == 2; }));
    AVCodecContext *ctx = nullptr;
    const AVCodec *codec = nullptr;
    ASSERT_EQ(input.getCodec(0, 0, &ctx, &codec), 0);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->id, AV_CODEC_ID_H264);
    EXPECT_EQ(input.getCodec(2, 0, &ctx, &codec), -1);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVFrame *frame = av_frame_alloc();
    int pictures = 0;
    for (int i = 0; i < 10; ++i) {
        ZoBasePlayerInputPacket *p = nextVideo();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(avcodec_send_packet(ctx, p->packet), 0);
        delete p;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            EXPECT_EQ(frame->width, 160);
            ++pictures;
        }
    }
    av_frame_free(&frame);
    EXPECT_GE(pictures, 9);
    // Still lent when the input stops: it lives until it is given back.
    input.stop();
    EXPECT_EQ(ctx->width, 160);
    const AVCodec *c2 = codec;
    EXPECT_EQ(input.releaseCodec(0, &ctx, &c2), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(c2, nullptr);
    EXPECT_EQ(input.releaseCodec(3, &ctx, &c2), -1);
}

TEST_F(FileInputTest, StopWhileReadingEnds) {
    start("av.mp4");
    ASSERT_TRUE(waitUntil([&] { return input.videoQueued() == 2; }));
    input.stop();
    EXPECT_FALSE(input.isRunning());
    EXPECT_EQ(events.all().back(), ZoBasePlayerInputEnded);
    EXPECT_EQ(input.popVideoPacket(nullptr), -1);
}

} // namespace
