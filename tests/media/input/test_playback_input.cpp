// The SD-card playback input against a fake AV channel and a fake camera.
// Runs with TZ=Asia/Shanghai (no daylight saving) so local times are fixed.
#include "fakeav.h"
#include "fakecamera.h"
#include "mediatestsupport.h"
#include "morvik.h"
#include "packettap.h"
#include "zoctrlmsg.h"
#include "zoyelmplaybackinput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace zoctrl;

namespace {

// AV index the fake login hands back. It differs from the camera's channel 5 and the session id 7,
// so a test notices when one of them is used in place of another.
constexpr int kPlaybackIndex = 9;

// Joins the input to both fakes. Requests reach answer() through the camera's responder, and event
// codes are collected in events under mu. Because mu and events are declared after input, they are
// destroyed before it, so the input has to be stopped before the fixture goes away.
class StreamsPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        // Tells the fake AV layer whether somebody holds the camera's guard at the moment of a
        // call. TearDown then expects that no call was made without it.
        av.guarded = [this] { return cam.guard.readers() > 0; };
        av.setLoginResult(kPlaybackIndex);
        input.setCameraLink(&cam);
        // The callback gets the fixture through its user pointer because the lambda captures
        // nothing. The lock is needed since codes can arrive on the input's own thread while a
        // test reads the list.
        input.setEventCallback(this, [](void *user, int code) {
            StreamsPlayback *self = static_cast<StreamsPlayback *>(user);
            std::lock_guard<std::mutex> l(self->mu);
            self->events.push_back(code);
        });
        cam.setResponder([this](const FakeMessage &m) { answer(m); });
        input.setStartTime(QDateTime(QDate(2019, 5, 1), QTime(10, 0, 0)));
    }
    void TearDown() override {
        // Stopping comes first so that no further AV call can change the count checked below. Some
        // tests have already stopped the input, so stop() has to bear a second call.
        input.stop();
        EXPECT_EQ(av.unguarded.load(), 0) << "an AV call without the channel guard";
    }
    // The camera's side: offset, start and stop answers as configured.
    void answer(const FakeMessage &m) {
        // With answerOffset off the request stays unanswered, which keeps the input waiting before
        // its start request.
        if (m.type == int(IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ) && answerOffset) {
            SMsgAVIoctrlTimeOffsetResp r;
            r.offset = offset;
            cam.reply(IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP, r.encode());
        } else if (m.type == int(IOTYPE_USER_IPCAM_PLAYRECORD_REQ)) {
            // Start and stop share one request type, so the payload has to be decoded to tell them
            // apart.
            const SMsgAVIoctrlPlayRecordReq q =
                SMsgAVIoctrlPlayRecordReq::decode(m.payload.data(), m.payload.size());
            SMsgAVIoctrlPlayRecordResp r;
            r.command = q.command;
            // For a start the result is the channel to open, 5 unless a test changes it, or a
            // negative refusal. A stop is answered with 0.
            r.result = q.command == PLAYRECORD_CMD_START ? startResult.load() : 0;
            if (q.command == PLAYRECORD_CMD_START ? answerStart.load() : answerStop.load())
                cam.reply(IOTYPE_USER_IPCAM_PLAYRECORD_RESP, r.encode());
        }
    }
    // Picks the play requests out of everything the camera received, in the order of its message
    // list. The size of each payload is checked on the way, so every test that calls this also
    // checks the wire size.
    std::vector<SMsgAVIoctrlPlayRecordReq> playRequests() {
        std::vector<SMsgAVIoctrlPlayRecordReq> out;
        for (const FakeMessage &m : cam.messages())
            if (m.type == int(IOTYPE_USER_IPCAM_PLAYRECORD_REQ)) {
                EXPECT_EQ(m.payload.size(), SMsgAVIoctrlPlayRecordReq::kSize);
                out.push_back(
                    SMsgAVIoctrlPlayRecordReq::decode(m.payload.data(), m.payload.size()));
            }
        return out;
    }
    std::vector<int> eventList() {
        std::lock_guard<std::mutex> l(mu);
        return events;
    }
    // Reports the end of the recording as the camera does: an unasked reply of the play type with
    // the end command.
    void sendEnd() {
        SMsgAVIoctrlPlayRecordResp r;
        r.command = PLAYRECORD_CMD_END;
        cam.reply(IOTYPE_USER_IPCAM_PLAYRECORD_RESP, r.encode());
    }

    FakeAV av;
    FakeCamera cam;
    ZoYELMPlaybackInput input;
    // Atomic because a test may change these while the responder reads them on the input's thread.
    std::atomic<bool> answerOffset{true}, answerStart{true}, answerStop{true};
    std::atomic<int> offset{0};
    std::atomic<int> startResult{5};
    std::mutex mu;
    std::vector<int> events;
};

// One row of the offset table. The offset is in minutes and is subtracted from the local time to
// get the expected request time.
struct OffsetCase {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores but
    // no spaces or dashes.
    const char *name;
    QDateTime local;
    int offset;
    STimeDay expected;
};

class StreamsPlaybackOffset : public StreamsPlayback,
                              public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(StreamsPlaybackOffset, TheStartRequestCarriesTheCorrectedTime) {
    const OffsetCase &c = GetParam();
    // Has to be set before start(), because the responder reads it when the offset request comes
    // in.
    offset = c.offset;
    input.setStartTime(c.local);
    ASSERT_EQ(input.start(), 0);
    // start() returns before the requests are sent, so the test waits for the first play request.
    ASSERT_TRUE(waitUntil([&] { return !playRequests().empty(); }));
    const SMsgAVIoctrlPlayRecordReq q = playRequests()[0];
    EXPECT_EQ(q.channel, 1u);
    EXPECT_EQ(q.command, PLAYRECORD_CMD_START);
    EXPECT_EQ(q.param, 0u);
    EXPECT_EQ(q.time.year, c.expected.year);
    EXPECT_EQ(q.time.month, c.expected.month);
    EXPECT_EQ(q.time.day, c.expected.day);
    EXPECT_EQ(q.time.wday, c.expected.wday);
    EXPECT_EQ(q.time.hour, c.expected.hour);
    EXPECT_EQ(q.time.minute, c.expected.minute);
    EXPECT_EQ(q.time.second, c.expected.second);
    // The offset has to be asked for before anything else, since the start request cannot be
    // filled in without it.
    EXPECT_EQ(cam.types().front(), int(IOTYPE_USER_IPCAM_GETTIMEOFFSET_REQ));
}

// Builds an expected time. Weekdays count from Sunday as 0, so Wednesday 1 May 2019 has wday 3.
STimeDay day(int y, int mo, int d, int wd, int h, int mi, int s) {
    STimeDay t;
    t.year = uint16_t(y);
    t.month = uint8_t(mo);
    t.day = uint8_t(d);
    t.wday = uint8_t(wd);
    t.hour = uint8_t(h);
    t.minute = uint8_t(mi);
    t.second = uint8_t(s);
    return t;
}

// Worked through: 10:00 less 480 minutes is 02:00 on the same day, while 23:30 less -60 minutes is
// 00:30 on the next, so date and weekday must roll over too. An offset of 1000000 is cut to 1440,
// which takes 3 May 08:00 back to 2 May 08:00.
INSTANTIATE_TEST_SUITE_P(
    Offsets, StreamsPlaybackOffset,
    ::testing::Values(OffsetCase{"east_480", QDateTime(QDate(2019, 5, 1), QTime(10, 0, 0)), 480,
                                 day(2019, 5, 1, 3, 2, 0, 0)},
                      OffsetCase{"west_60_next_day", QDateTime(QDate(2019, 5, 1), QTime(23, 30, 0)),
                                 -60, day(2019, 5, 2, 4, 0, 30, 0)},
                      OffsetCase{"none", QDateTime(QDate(2020, 2, 29), QTime(12, 34, 56)), 0,
                                 day(2020, 2, 29, 6, 12, 34, 56)},
                      // Beyond a day is no offset: held at 1440 minutes.
                      OffsetCase{"clamped", QDateTime(QDate(2019, 5, 3), QTime(8, 0, 0)), 1000000,
                                 day(2019, 5, 2, 4, 8, 0, 0)},
                      OffsetCase{"clamped_negative", QDateTime(QDate(2019, 5, 3), QTime(8, 0, 0)),
                                 -1000000, day(2019, 5, 4, 6, 8, 0, 0)}),
    [](const ::testing::TestParamInfo<OffsetCase> &info) { return std::string(info.param.name); });

TEST_F(StreamsPlayback, OpensTheChannelTheCameraNames) {
    ASSERT_EQ(input.start(), 0);
    // The fake notes a login when the call begins, so this can come true before the login has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return !av.logins().empty(); }));
    const FakeLogin l = av.logins()[0];
    EXPECT_EQ(l.sid, 7);
    EXPECT_EQ(l.channel, 5);
    EXPECT_EQ(l.password, "secret");
    EXPECT_EQ(l.timeoutSec, 20u); // the library counts seconds
    // This is the channel the camera named, not the AV index 9 that the login returned.
    EXPECT_EQ(input.channelId(), 5);
    // Receiving needs a finished login, hence a second wait after the one for the login record.
    ASSERT_TRUE(waitUntil([&] { return input.state() == ZoYELMPlaybackInput::Receiving; }));
    EXPECT_TRUE(input.isRunning());
}

TEST_F(StreamsPlayback, ARefusedStartFailsTheOpenAndStillStopsTheCamera) {
    startResult = -1;
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !input.isRunning(); }));
    EXPECT_EQ(eventList(), std::vector<int>{ZoBasePlayerInputOpenFailed});
    EXPECT_TRUE(av.logins().empty());
    // Read without waiting: the stop request must already be out when isRunning turns false.
    const auto q = playRequests();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].command, PLAYRECORD_CMD_STOP);
}

// The result 256 is positive, so a check for negative results alone would let it through.
TEST_F(StreamsPlayback, AChannelTheSessionLayerDoesNotHaveIsRefused) {
    startResult = 256; // its low byte would be the live channel 0
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !input.isRunning(); }));
    EXPECT_EQ(eventList(), std::vector<int>{ZoBasePlayerInputOpenFailed});
    EXPECT_TRUE(av.logins().empty());
}

TEST_F(StreamsPlayback, ShortRepliesAreIgnored) {
    // Keeps the input at its first step, where an accepted short reply would show as a start
    // request.
    answerOffset = false;
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !cam.messages().empty(); }));
    cam.reply(IOTYPE_USER_IPCAM_GETTIMEOFFSET_RESP, std::vector<uint8_t>(8, 0));
    cam.reply(IOTYPE_USER_IPCAM_PLAYRECORD_RESP, std::vector<uint8_t>(4, 0));
    // Gives a wrongly accepted reply time to have an effect before the test looks for one.
    sleepMs(50);
    EXPECT_TRUE(playRequests().empty()); // still waiting for the offset
    EXPECT_EQ(input.channelId(), -1);
    EXPECT_TRUE(eventList().empty());
}

TEST_F(StreamsPlayback, TheEndStopsReadingAndTheQueuedFramesStillPlay) {
    PacketTap tap;
    tap.attach(input);
    // Camera times are far from zero and uneven; the picture clock is not.
    const uint32_t ts[] = {900000, 900100, 900130, 901000};
    // All four frames are queued before the start, the first of them as the key frame.
    for (int i = 0; i < 4; ++i)
        av.pushVideo(kPlaybackIndex, FakeAV::video(uint8_t(i), i == 0, ts[i]));
    ASSERT_EQ(input.start(), 0);
    // An empty channel means that all four frames were taken before the end is reported.
    ASSERT_TRUE(waitUntil([&] { return av.videoQueued(kPlaybackIndex) == 0; }));
    sendEnd();
    // Checked without waiting, so the end has to be handled inside the reply call itself.
    EXPECT_EQ(input.state(), ZoYELMPlaybackInput::Ended);
    // The input sends the stop request by itself at the end; the test has not called stop().
    ASSERT_TRUE(waitUntil([&] { return playRequests().size() == 2; }));
    const SMsgAVIoctrlPlayRecordReq stop = playRequests()[1];
    EXPECT_EQ(stop.channel, 0u);
    EXPECT_EQ(stop.command, PLAYRECORD_CMD_STOP);
    EXPECT_EQ(stop.time.year, 0);
    // A loop that was still reading would take this fifth frame, and the count below would be 0.
    av.pushVideo(kPlaybackIndex, FakeAV::video(4, 0, 901040));
    ASSERT_TRUE(waitUntil([&] { return !input.isRunning(); }));
    EXPECT_EQ(av.videoQueued(kPlaybackIndex), 1); // nothing read after the end
    EXPECT_EQ(av.stops(), std::vector<int>{kPlaybackIndex});
    for (int i = 0; i < 4; ++i) {
        ZoBasePlayerInputPacket *p = nullptr;
        ASSERT_EQ(input.popVideoPacket(&p), 0) << i;
        // Popped video is timed by its position at 15 frames a second, so the fourth frame has 3 /
        // 15 = 0.2 s whatever the camera's gaps were.
        EXPECT_DOUBLE_EQ(p->time, i / 15.0);
        delete p;
    }
    // The tap sees the camera's own times in seconds instead: 901000 ms arrives as 901.0.
    std::vector<double> tapped;
    for (const PacketTap::Seen &p : tap.seen())
        if (p.type == 1)
            tapped.push_back(p.time);
    ASSERT_EQ(tapped.size(), 4u);
    EXPECT_DOUBLE_EQ(tapped[3], 901.0);
}

TEST_F(StreamsPlayback, LargeVideoAndTheLargestAudioFramesArePlayed) {
    // A frame beyond the first buffer grows it; an audio frame of 1280 bytes
    // (the largest legal one) is read whole.
    av.pushVideo(kPlaybackIndex, FakeAV::video(0, 1, 1000, 300000));
    // Of five waiting audio frames one is expected to be read and four left behind, so the 1280
    // byte frame goes first to be the one that is read.
    for (int i = 0; i < 5; ++i)
        av.pushAudio(kPlaybackIndex, FakeAV::audio(1000 + 40 * i, i == 0 ? 1280 : 320));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] {
        return av.videoQueued(kPlaybackIndex) == 0 && av.audioQueued(kPlaybackIndex) == 4;
    }));
    ZoBasePlayerInputPacket *p = nullptr;
    // A frame leaves the fake channel a little before it reaches the input's queue, so the pop is
    // tried again until it succeeds.
    ASSERT_TRUE(waitUntil([&] { return input.popVideoPacket(&p) == 0; }));
    EXPECT_EQ(p->packet->size, 300000);
    delete p;
    ASSERT_TRUE(waitUntil([&] { return input.popAudioPacket(&p) == 0; }));
    EXPECT_EQ(p->packet->size, 1280);
    EXPECT_DOUBLE_EQ(p->time, 1.0); // audio keeps the camera's times
    delete p;
}

// No audio is queued here. Over 300 ms, one check in 10 ms makes about 30 and one each millisecond
// about 300, so the limit of 100 tells the two apart.
TEST_F(StreamsPlayback, TooLittleAudioIsNotPolledEveryMillisecond) {
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return av.audioChecks(kPlaybackIndex) > 0; }));
    sleepMs(300);
    EXPECT_LT(av.audioChecks(kPlaybackIndex), 100); // about one check in 10 ms
}

TEST_F(StreamsPlayback, StopDuringAPendingLoginReturnsSoon) {
    av.setLoginHangs(true);
    answerStop = false; // the camera never confirms: the full stop wait
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !av.logins().empty(); }));
    const auto t0 = std::chrono::steady_clock::now();
    input.stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // Allows the 1000 ms stop handshake plus 300 ms for breaking off the login and ending the
    // threads.
    EXPECT_LT(ms, limitMs(1300));
    EXPECT_FALSE(av.exits().empty());
    // The pair is session id and channel. This exit call is what gets the hanging login to return.
    EXPECT_EQ(av.exits()[0], (std::pair<int, int>(7, 5)));
    EXPECT_TRUE(av.stops().empty()); // no channel was opened
    EXPECT_FALSE(input.isRunning());
}

TEST_F(StreamsPlayback, StopWhileTheOffsetIsAwaitedReturnsAtOnce) {
    answerOffset = false;
    ASSERT_EQ(input.start(), 0);
    // Lets the input send its offset request and begin to wait for the answer.
    sleepMs(20);
    const auto t0 = std::chrono::steady_clock::now();
    input.stop();
    // Well under the 1000 ms stop handshake, which must not run here (its
    // stop request would also be seen); stretched in the checker builds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(limitMs(700)));
    // No start request has gone out, so there is nothing to stop at the camera, and a stop by the
    // user is not reported as an event.
    EXPECT_TRUE(playRequests().empty());
    EXPECT_TRUE(eventList().empty());
}

TEST_F(StreamsPlayback, APausedPageStopsReadingAtNinetyPackets) {
    for (int i = 0; i < 150; ++i)
        av.pushVideo(kPlaybackIndex, FakeAV::video(uint8_t(i), i == 0, uint32_t(40 * i)));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return av.videoQueued(kPlaybackIndex) < 150; }));
    // Time for reading to run up to the limit and settle.
    sleepMs(200);
    const int left = av.videoQueued(kPlaybackIndex);
    // The extra 1 allows for a frame already taken from the channel when the queue is found full.
    // With a limit of 90, at least 150 - 90 - 1 = 59 frames must remain.
    EXPECT_GE(left, 150 - ZoYELMPlaybackInput::kMaxVideoPackets - 1);
    // Taking packets lets reading go on.
    ZoBasePlayerInputPacket *p = nullptr;
    // Popped packets belong to the caller. Taking up to 30 brings the queue below its limit, so
    // the channel must drain further.
    for (int i = 0; i < 30 && input.popVideoPacket(&p) == 0; ++i)
        delete p;
    ASSERT_TRUE(waitUntil([&] { return av.videoQueued(kPlaybackIndex) < left; }));
}

// The decoder waits for packets with a long time-out: the end of the
// playback must wake it, not leave it until its wait runs out.
TEST_F(StreamsPlayback, TheEndWakesAConsumerWaitingForPackets) {
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return input.isRunning(); }));
    std::atomic<long long> waitedMs{-1};
    std::thread consumer([&] {
        const auto t0 = std::chrono::steady_clock::now();
        // The 20 s time-out lies far above the 5 s allowed below, so a wait that merely ran out
        // cannot pass as a wake-up.
        input.waitForPacket(ZoBasePlayerInputPacket::Video, 20000, nullptr);
        waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - t0)
                       .count();
    });
    // Gives the consumer time to be inside its wait before the end arrives.
    sleepMs(50);
    sendEnd();
    consumer.join();
    EXPECT_LT(waitedMs.load(), limitMs(5000));
    EXPECT_TRUE(waitUntil([&] { return !input.isRunning(); }));
}

// A session closed by the other side is an error to the user and must be reported exactly once.
TEST_F(StreamsPlayback, SessionFailuresEndTheVideoLoop) {
    av.pushVideo(kPlaybackIndex, FakeAV::code(AV_ER_SESSION_CLOSE_BY_REMOTE));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !eventList().empty(); }));
    EXPECT_EQ(eventList(), std::vector<int>{ZoBasePlayerInputStreamError});
}

TEST_F(StreamsPlayback, AClosedSessionChannelEndsQuietly) {
    av.pushVideo(kPlaybackIndex, FakeAV::code(AV_ER_VEXO_SESSION_CLOSED));
    // The audio side gets the same code, so that both ends of the reading finish and isRunning can
    // turn false.
    av.setAudioIdle(kPlaybackIndex, AV_ER_VEXO_SESSION_CLOSED);
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !input.isRunning(); }, 3000));
    EXPECT_TRUE(eventList().empty());
    // Although no event is raised, the opened AV channel still has to be closed.
    EXPECT_EQ(av.stops(), std::vector<int>{kPlaybackIndex});
}

// Setting a link moves the listener at once, but the running playback keeps sending its requests
// to the camera it started with.
TEST_F(StreamsPlayback, AnotherCameraSetWhilePlayingIsUsedFromTheNextStart) {
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return input.state() == ZoYELMPlaybackInput::Receiving; }));
    FakeCamera other;
    input.setCameraLink(&other);
    EXPECT_EQ(cam.listeners.load(), 0);
    EXPECT_EQ(other.listeners.load(), 1);
    sendEnd(); // the old camera's replies no longer arrive
    input.stop();
    EXPECT_TRUE(other.messages().empty());
    EXPECT_EQ(playRequests().size(), 2u); // start and stop went to the first camera
    // The other camera is local to this test and dies before TearDown stops the input, so the link
    // has to move back first.
    input.setCameraLink(&cam);
}

} // namespace
