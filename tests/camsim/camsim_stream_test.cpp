// Live stream and SD-card playback as a plain client receives them.
#include "fleet_fixture.h"
#include "stream_reader.h"
#include "test_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace camsim;
using namespace zoctrl;
using namespace std::chrono;

namespace {

class CamsimStream : public CamsimFleetTest {
protected:
    void start() {
        startFleet();
        connectAndLogin();
    }
    void startStream() {
        ASSERT_EQ(client.send(IOTYPE_INNER_SND_DATA_DELAY, zeroPayload(4)), 0);
        ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_START), 0);
        ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_AUDIOSTART), 0);
    }
    StreamStats read(milliseconds d, int buffer = 262144) {
        return readStream(client.index(), d, CAMCODEC_H264, AV_CODEC_ID_H264, buffer);
    }
};

// Time stamp gained a frame, in frame periods: the median of the slopes
// between every two frames, so frames sent late on a loaded machine (a burst
// of them after a stall, say) do not move it, as they can a least-squares fit.
double stampRate(const std::vector<uint32_t> &stamps, double periodMs) {
    std::vector<double> slopes;
    for (size_t i = 0; i < stamps.size(); ++i)
        for (size_t j = i + 1; j < stamps.size(); ++j)
            slopes.push_back(static_cast<double>(static_cast<int32_t>(stamps[j] - stamps[i])) /
                             static_cast<double>(j - i));
    if (slopes.empty())
        return 0;
    auto mid = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
    std::nth_element(slopes.begin(), mid, slopes.end());
    return *mid / periodMs;
}

#define SKIP_WITHOUT_FRAMES(s)                                                                     \
    if ((s).notSupported)                                                                          \
    GTEST_SKIP() << "the AV library does not receive frames yet"

} // namespace

TEST_F(CamsimStream, FiveSecondsOfVideoAndAudioDecode) {
    start();
    EXPECT_EQ(client.ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP)
                  .result,
              4);
    EXPECT_EQ(
        client.ask(IOTYPE_USER_IPCAM_DEVICEINFO_REQ, IOTYPE_USER_IPCAM_DEVICEINFO_RESP).result, 48);
    startStream();
    auto t0 = steady_clock::now();
    StreamStats s = read(seconds(5));
    SKIP_WITHOUT_FRAMES(s);
    EXPECT_GE(s.video, 110); // 25 a second
    EXPECT_EQ(s.beforeKey, 0);
    EXPECT_EQ(s.pictures, s.video);
    EXPECT_EQ(s.decodeErrors, 0);
    EXPECT_EQ(s.infoErrors, 0);
    EXPECT_EQ(s.sequenceGaps, 0);
    EXPECT_TRUE(s.firstIsKey);
    EXPECT_GE(s.keyFrames, 4); // one every second
    EXPECT_GE(s.audio, 100);   // 40 ms frames
    EXPECT_EQ(s.audioDecoded, s.audio);
    // Time stamps come from the monotonic clock: latency is measurable here.
    ASSERT_FALSE(s.stamps.empty());
    uint32_t now = static_cast<uint32_t>(CamClock::monotonicMs(steady_clock::now()));
    EXPECT_LT(now - s.stamps.back(), 1000u);
    (void)t0;
    // Stopping the video stops the frames.
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_STOP), 0);
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_AUDIOSTOP), 0);
    read(seconds(1)); // frames already under way, even on a loaded machine
    EXPECT_EQ(read(seconds(1)).video, 0);
}

// A client that stops the stream and starts it again, as a player played a
// second time does, is sent a key frame first, not the rest of a group.
TEST_F(CamsimStream, ARestartedStreamBeginsOnAKeyFrame) {
    start();
    startStream();
    SKIP_WITHOUT_FRAMES(read(milliseconds(700)));
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_AUDIOSTOP), 0);
    ASSERT_EQ(client.send(IOTYPE_USER_IPCAM_STOP), 0);
    read(milliseconds(500)); // frames under way
    EXPECT_EQ(read(milliseconds(300)).video, 0);
    startStream();
    StreamStats again = read(seconds(1));
    ASSERT_GT(again.video, 0);
    EXPECT_TRUE(again.firstIsKey);
    EXPECT_EQ(again.beforeKey, 0);
}

TEST_F(CamsimStream, OtherCodecsOverTheWire) {
    struct Case {
        VideoCodec video;
        AudioCodec audio;
        uint16_t videoId, audioId;
        AVCodecID videoDecoder, audioDecoder;
    } cases[] = {
        {VideoCodec::HEVC, AudioCodec::AAC, CAMCODEC_HEVC, CAMCODEC_AAC, AV_CODEC_ID_HEVC,
         AV_CODEC_ID_AAC},
        {VideoCodec::MJPEG, AudioCodec::ALaw, CAMCODEC_MJPEG, CAMCODEC_ALAW, AV_CODEC_ID_MJPEG,
         AV_CODEC_ID_PCM_ALAW},
    };
    for (const Case &c : cases) {
        options.video.codec = c.video;
        options.audioCodec = c.audio;
        start();
        startStream();
        StreamStats s = readStream(client.index(), seconds(2), c.videoId, c.videoDecoder, 262144,
                                   nullptr, c.audioDecoder);
        SKIP_WITHOUT_FRAMES(s);
        EXPECT_GE(s.video, 40);
        EXPECT_EQ(s.infoErrors, 0);
        EXPECT_EQ(s.decodeErrors, 0);
        EXPECT_EQ(s.pictures, s.video - s.beforeKey);
        EXPECT_GE(s.audio, 15);
        EXPECT_EQ(s.audioCodec, c.audioId);
        EXPECT_EQ(s.audioDecoded, s.audio);
        client.close();
        fleet->stop();
        fleet.reset();
    }
}

TEST_F(CamsimStream, FrameFaults) {
    start();
    startStream();
    StreamStats base = read(seconds(2));
    SKIP_WITHOUT_FRAMES(base);

    // A 30 s jump in the time stamps.
    faults().set(Fault::TimestampJump, true);
    StreamStats jump = read(seconds(1));
    faults().set(Fault::TimestampJump, false);
    ASSERT_FALSE(jump.stamps.empty());
    // Frames already on their way carry the old clock; then it leaps.
    uint32_t leap = 0, prev = base.stamps.back();
    for (uint32_t t : jump.stamps) {
        leap = std::max(leap, t - prev);
        prev = t;
    }
    EXPECT_GE(leap, 30000u);
    EXPECT_LT(leap, 31000u);

    // A silent camera sends no frames (those under way still arrive).
    faults().set(Fault::Silent, true);
    read(seconds(1)); // frames already under way, even on a loaded machine
    EXPECT_EQ(read(seconds(1)).video, 0);
    faults().set(Fault::Silent, false);
    EXPECT_GT(read(seconds(1)).video, 0);

    // Without its stream the camera still answers, so the session stays.
    faults().set(Fault::NoStream, true);
    read(seconds(1));
    StreamStats none = read(seconds(1));
    EXPECT_EQ(none.video, 0);
    EXPECT_EQ(none.audio, 0);
    EXPECT_EQ(client.ask(IOTYPE_USER_IPCAM_GETDEVICETYPE_REQ, IOTYPE_USER_IPCAM_GETDEVICETYPE_RESP)
                  .result,
              4);
    faults().set(Fault::NoStream, false);
    EXPECT_GT(read(seconds(1)).video, 0);

    // A clock 0.5% fast: time stamps gain 5 ms a second on the 40 ms pacing.
    read(milliseconds(500));
    faults().set(Fault::FastClock, true);
    StreamStats fast = read(seconds(4));
    faults().set(Fault::FastClock, false);
    ASSERT_GE(fast.stamps.size(), 50u);
    double ratio = stampRate(fast.stamps, 40.0);
    double normal = stampRate(base.stamps, 40.0);
    // On a loaded machine the camera's pacing slips a little; it slips alike
    // in both runs, so the fast clock is measured against the normal one.
    EXPECT_NEAR(normal, 1.0, 0.01);
    EXPECT_NEAR(ratio / normal, 1.005, 0.0025);

    // Key frames beyond 256 KiB: too big for the program's buffer, whole in a larger one.
    faults().set(Fault::BigKeyFrames, true);
    StreamStats big = read(seconds(3), 1 << 20);
    faults().set(Fault::BigKeyFrames, false);
    EXPECT_GT(big.largest, 262144u);
    EXPECT_EQ(big.decodeErrors, 0);
    EXPECT_GE(big.keyFrames, 2);
}

TEST_F(CamsimStream, PlaybackOfARecording) {
    options.base.recordMinutes = 5;
    start();
    // Yesterday 10:04:56, four seconds before the end of the 10:00 recording.
    CamsimReply r =
        client.ask(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, IOTYPE_USER_IPCAM_PLAYRECORD_RESP,
                   SMsgAVIoctrlPlayRecordReq::start(dayTime(localAt(1, 10, 4, 56))).encode());
    ASSERT_EQ(r.result, 8);
    auto start = SMsgAVIoctrlPlayRecordResp::decode(r.payload.data(), 8);
    EXPECT_EQ(start.command, PLAYRECORD_CMD_START);
    ASSERT_GE(start.result, 1);

    uint32_t service = 0;
    int resend = 0;
    int pb = avClientStart2(client.sid(), "admin", fleet->camera(0).config().password.c_str(), 20,
                            &service, static_cast<uint8_t>(start.result), &resend);
    ASSERT_GE(pb, 0);
    bool ended = false;
    StreamStats s = readStream(pb, seconds(10), CAMCODEC_H264, AV_CODEC_ID_H264, 262144, [&] {
        uint8_t buf[64];
        uint32_t type = 0;
        int n = avRecvIOCtrl(client.index(), &type, buf, sizeof buf, 0);
        if (n >= 8 && type == IOTYPE_USER_IPCAM_PLAYRECORD_RESP &&
            SMsgAVIoctrlPlayRecordResp::decode(buf, 8).command == PLAYRECORD_CMD_END)
            ended = true;
        return ended;
    });
    if (s.notSupported) {
        avClientStop(pb);
        GTEST_SKIP() << "the AV library does not receive frames yet";
    }
    EXPECT_TRUE(ended);
    EXPECT_GE(s.video, 45); // 4 s at 15 a second
    EXPECT_LE(s.video, 75);
    EXPECT_EQ(s.decodeErrors, 0);
    EXPECT_TRUE(s.firstIsKey);

    auto t0 = steady_clock::now();
    CamsimReply stop =
        client.ask(IOTYPE_USER_IPCAM_PLAYRECORD_REQ, IOTYPE_USER_IPCAM_PLAYRECORD_RESP,
                   SMsgAVIoctrlPlayRecordReq::stop().encode());
    EXPECT_LT(steady_clock::now() - t0, milliseconds(1000));
    ASSERT_EQ(stop.result, 8);
    EXPECT_EQ(SMsgAVIoctrlPlayRecordResp::decode(stop.payload.data(), 8).command,
              PLAYRECORD_CMD_STOP);
    avClientStop(pb);
}
