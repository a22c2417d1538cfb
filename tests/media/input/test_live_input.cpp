// The live input against a fake AV channel and a fake camera.
#include "fakeav.h"
#include "fakecamera.h"
#include "mediatestsupport.h"
#include "morvik.h"
#include "packettap.h"
#include "zoctrlmsg.h"
#include "zoframepacer.h"
#include "zoyelminput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Each test scripts frames or error codes into queue 3 of av, starts the input, and judges the
// result by the queued packets, the stats() counters, the events and what the fakes recorded. The
// input's loops run on their own threads, so results are polled with waitUntil, not read at once.
// Since mu and events are declared after input they are destroyed before it, so TearDown must stop
// the input while its callback can still use them.
class StreamsLiveInput : public ::testing::Test {
protected:
    void SetUp() override {
        // An AV call counts as guarded while the camera's guard has at least one reader; TearDown
        // expects that no call was made without one.
        av.guarded = [this] { return cam.guard.readers() > 0; };
        input.setCameraLink(&cam);
        // The lambda captures nothing and gets the fixture through user. It can run on a loop's
        // thread while the test reads events, hence the lock.
        input.setEventCallback(this, [](void *user, int code) {
            StreamsLiveInput *self = static_cast<StreamsLiveInput *>(user);
            std::lock_guard<std::mutex> l(self->mu);
            self->events.push_back(code);
        });
    }
    void TearDown() override {
        // Stopping comes before the check, so calls made while the loops wind down are covered
        // too.
        input.stop();
        EXPECT_EQ(av.unguarded.load(), 0) << "an AV call without the channel guard";
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<int> eventList() {
        std::lock_guard<std::mutex> l(mu);
        return events;
    }
    // Pops every queued video packet.
    std::vector<ZoBasePlayerInputPacket *> popVideo() {
        // The packets now belong to the caller, who deletes them, usually through freeAll.
        std::vector<ZoBasePlayerInputPacket *> out;
        ZoBasePlayerInputPacket *p = nullptr;
        while (input.popVideoPacket(&p) == 0)
            out.push_back(p);
        return out;
    }
    // Pops video packets until n have come or the wait ends: a frame is
    // counted, and tapped, just before its packet is queued.
    std::vector<ZoBasePlayerInputPacket *> popVideoUntil(size_t n) {
        // Packets are gathered over several polls. The result can be shorter than n after a
        // timeout, or longer when more were queued, so callers check the size before they index
        // it.
        std::vector<ZoBasePlayerInputPacket *> out;
        waitUntil([&] {
            for (ZoBasePlayerInputPacket *p : popVideo())
                out.push_back(p);
            return out.size() >= n;
        });
        return out;
    }
    // Deletes the packets and returns how many there were, for tests that only count sound.
    int drainAudio() {
        int n = 0;
        ZoBasePlayerInputPacket *p = nullptr;
        while (input.popAudioPacket(&p) == 0) {
            delete p;
            ++n;
        }
        return n;
    }
    static void freeAll(std::vector<ZoBasePlayerInputPacket *> &v) {
        for (auto *p : v)
            delete p;
        v.clear();
    }

    FakeAV av;
    FakeCamera cam;
    ZoYELMInput input;
    std::mutex mu;
    std::vector<int> events;
};

TEST_F(StreamsLiveInput, StartAndStopQueueTheStreamMessagesInOrder) {
    ASSERT_EQ(input.start(), 0);
    input.stop();
    ASSERT_EQ(input.start(), 0); // a second start asks again
    input.stop();
    const std::vector<FakeMessage> m = cam.messages();
    // One start and stop gives these five messages: the sound is asked for after the stream and
    // stopped before it. The number is the payload size in bytes, and every byte must be zero. Two
    // rounds give ten messages, matched with i % 5.
    const std::vector<std::pair<int, size_t>> expected = {{IOTYPE_INNER_SND_DATA_DELAY, 4},
                                                          {zoctrl::IOTYPE_USER_IPCAM_START, 8},
                                                          {zoctrl::IOTYPE_USER_IPCAM_AUDIOSTART, 8},
                                                          {zoctrl::IOTYPE_USER_IPCAM_AUDIOSTOP, 8},
                                                          {zoctrl::IOTYPE_USER_IPCAM_STOP, 8}};
    ASSERT_EQ(m.size(), 2 * expected.size());
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].type, expected[i % 5].first) << i;
        EXPECT_EQ(m[i].payload, std::vector<uint8_t>(expected[i % 5].second, 0)) << i;
    }
    EXPECT_FALSE(input.isRunning());
    EXPECT_EQ(input.speed(), 0);
}

// The audio loop reads only while more than 4 frames wait, so 5 pushed frames give one read, that
// of the 1280-byte frame. With the three video frames the tap sees 4 packets.
TEST_F(StreamsLiveInput, FramesBecomePacketsWithTheCameraTimes) {
    PacketTap tapped;
    tapped.attach(input);
    av.pushVideo(3, FakeAV::video(0, 1, 5000));
    av.pushVideo(3, FakeAV::video(1, 0, 5040, 80));
    av.pushVideo(3, FakeAV::video(2, 0, 5080, 60, 0x90)); // unknown codec
    for (int i = 0; i < 5; ++i)
        av.pushAudio(3, FakeAV::audio(5000 + 40 * i, i == 0 ? 1280 : 320));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return av.videoQueued(3) == 0 && av.audioQueued(3) == 4; }));
    ASSERT_TRUE(waitUntil([&] { return tapped.size() == 4; }));
    std::vector<ZoBasePlayerInputPacket *> v = popVideoUntil(3);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0]->codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(v[0]->type, 1);
    // Camera times are in milliseconds and packet times in seconds: 5000 becomes 5.0 and 5040
    // becomes 5.04.
    EXPECT_DOUBLE_EQ(v[0]->time, 5.0);
    EXPECT_EQ(v[0]->packet->flags & AV_PKT_FLAG_KEY, AV_PKT_FLAG_KEY);
    EXPECT_EQ(v[0]->packet->size, 100);
    EXPECT_EQ(v[1]->packet->flags, 0);
    EXPECT_DOUBLE_EQ(v[1]->time, 5.04);
    // A frame with an unknown codec is still queued, marked with no codec, rather than dropped.
    EXPECT_EQ(v[2]->codecId, AV_CODEC_ID_NONE);
    freeAll(v);
    ZoBasePlayerInputPacket *a = nullptr;
    // The tap sees a packet before it is queued, so this pop may have to wait although the tap
    // already has all four.
    ASSERT_TRUE(waitUntil([&] { return input.popAudioPacket(&a) == 0; }));
    EXPECT_EQ(a->codecId, AV_CODEC_ID_PCM_ALAW);
    EXPECT_EQ(a->type, 2);
    EXPECT_EQ(a->packet->size, 1280); // the largest legal audio frame
    EXPECT_EQ(a->packet->flags & AV_PKT_FLAG_KEY, AV_PKT_FLAG_KEY);
    delete a;
    EXPECT_TRUE(input.isRunning());
}

// Pushes a key frame 0, 94 P-frames, a key frame 95 and a P-frame 96 while nobody pops. The queue
// overflows once and is emptied; the P-frames after that are dropped and cannot fill it again, so
// only 95 and 96 remain.
TEST_F(StreamsLiveInput, VideoOverflowFlushesOnlyVideoAndWaitsForAKeyFrame) {
    av.pushVideo(3, FakeAV::video(0, 1, 0));
    for (int s = 1; s <= 94; ++s)
        av.pushVideo(3, FakeAV::video(uint8_t(s), 0, uint32_t(40 * s)));
    av.pushVideo(3, FakeAV::video(95, 1, 3800));
    av.pushVideo(3, FakeAV::video(96, 0, 3840));
    for (int i = 0; i < 6; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(40 * i)));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return av.videoQueued(3) == 0 && av.audioQueued(3) == 4; }));
    // The counter includes frames that were read and then dropped, so it reaches all 97.
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 97; }));
    EXPECT_EQ(input.stats().videoFlushes.load(), 1);
    std::vector<ZoBasePlayerInputPacket *> v = popVideoUntil(2);
    ASSERT_EQ(v.size(), 2u);
    // The first payload byte of a fake frame carries its sequence number, which tells which frames
    // survived.
    EXPECT_EQ(v[0]->packet->data[0], 95); // the key frame after the flush
    EXPECT_EQ(v[1]->packet->data[0], 96);
    freeAll(v);
    // Of 6 audio frames 4 stay unread in the channel, so 2 were queued, and the video flush must
    // leave them alone.
    EXPECT_EQ(drainAudio(), 2); // audio kept
    EXPECT_EQ(input.stats().audioFlushes.load(), 0);
}

// 15 frames less the 4 that stay unread make 11 reads, which bring the first flush. After the
// pause 15 more make 26 reads in total: 11 lead to the second flush, and the last 4 are discarded
// without being queued, because by then nothing has been popped for long enough.
TEST_F(StreamsLiveInput, AudioOverflowFlushesOnlyAudioAndStopsQueuingWhenNobodyDecodes) {
    av.pushVideo(3, FakeAV::video(0, 1, 0));
    for (int i = 0; i < 15; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(40 * i)));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return input.stats().audioFlushes.load() == 1; }));
    // A burst right after the start is no sign of a missing decoder.
    EXPECT_EQ(input.stats().audioDiscarded.load(), 0);
    // The pause must exceed the limit after which a missing consumer is assumed, or the next
    // overflow would be treated as another burst.
    sleepMs(ZoYELMInput::kAudioConsumerGoneMs + 100);
    for (int i = 15; i < 30; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(40 * i)));
    ASSERT_TRUE(waitUntil([&] { return input.stats().audioFrames.load() == 26; }));
    EXPECT_EQ(input.stats().audioFlushes.load(), 2);
    EXPECT_EQ(input.stats().audioDiscarded.load(), 4);
    // Nothing is left: both flushes emptied the queue and the later frames never entered it.
    EXPECT_EQ(drainAudio(), 0);
    std::vector<ZoBasePlayerInputPacket *> v = popVideoUntil(1);
    EXPECT_EQ(v.size(), 1u); // video untouched
    freeAll(v);
    // A restarted decoder gets audio again.
    input.resume();
    for (int i = 0; i < 5; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(2000 + 40 * i)));
    // The 4 frames still waiting plus 5 new ones allow 5 reads, so the count goes from 26 to 31
    // and all 5 are queued.
    ASSERT_TRUE(waitUntil([&] { return input.stats().audioFrames.load() == 31; }));
    EXPECT_EQ(drainAudio(), 5);
}

TEST_F(StreamsLiveInput, MutedSoundIsReadAndRecordedButNotQueuedUntilUnmuted) {
    PacketTap tapped;
    tapped.attach(input);
    input.setAudioMuted(true);
    for (int i = 0; i < 8; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(40 * i)));
    ASSERT_EQ(input.start(), 0);
    // Read while more than 4 wait: 4 of the 8.
    // The recorder still gets the sound.
    ASSERT_TRUE(
        waitUntil([&] { return input.stats().audioDiscarded.load() == 4 && tapped.size() == 4u; }));
    // Muted frames count both as read and as discarded.
    EXPECT_EQ(input.stats().audioFrames.load(), 4);
    EXPECT_EQ(drainAudio(), 0);
    bool askedForSound = false;
    for (const FakeMessage &m : cam.messages())
        askedForSound |= m.type == zoctrl::IOTYPE_USER_IPCAM_AUDIOSTART;
    // Muting acts only on the queue; the camera is still asked for sound, which the recorder
    // needs.
    EXPECT_TRUE(askedForSound);
    // Muting is no sign of a missing decoder: unmuted, sound is queued again.
    sleepMs(ZoYELMInput::kAudioConsumerGoneMs + 100);
    input.setAudioMuted(false);
    for (int i = 8; i < 12; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(40 * i)));
    int queued = 0;
    // The 4 frames left unread and 4 new ones give 4 reads. They may arrive over several polls, so
    // the drained counts are summed.
    EXPECT_TRUE(waitUntil([&] {
        queued += drainAudio();
        return queued == 4;
    }));
    EXPECT_EQ(input.stats().audioDiscarded.load(), 4);
}

TEST_F(StreamsLiveInput, ASilentCameraIsPolledRarelyAndTheFirstFrameIsStillRead) {
    av.pushVideo(3, FakeAV::video(0, 1, 1000));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 1; }));
    // Time passing is the point here: the camera stays silent.
    sleepMs(ZoFramePacer::kQuietAfterMs + 100);
    // Counting starts only after the quiet limit has passed, so the fast polls before it do not
    // count.
    const long long video = av.videoReads(3), audio = av.audioChecks(3);
    const int windowMs = 500;
    sleepMs(windowMs);
    // The short period would make about 50 calls each.
    const long long most = windowMs / ZoFramePacer::kQuietPollMs + 3;
    EXPECT_LE(av.videoReads(3) - video, most);
    EXPECT_LE(av.audioChecks(3) - audio, most);
    av.pushVideo(3, FakeAV::video(1, 0, 1040));
    std::vector<ZoBasePlayerInputPacket *> v;
    EXPECT_TRUE(waitUntil([&] {
        for (ZoBasePlayerInputPacket *p : popVideo())
            v.push_back(p);
        // Two, because frame 0 was never popped. Frame 1 is a P-frame but follows 0 in order, so
        // it is kept.
        return v.size() == 2;
    }));
    freeAll(v);
}

// A camera that sends neither video nor sound leaves the audio loop asleep;
// the first video frame back wakes it, so the sound behind it is read well
// before the audio loop's own next look.
TEST_F(StreamsLiveInput, ACameraThatSendsNothingLeavesTheAudioLoopAsleepUntilItsNextFrame) {
    av.pushVideo(3, FakeAV::video(0, 1, 1000));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 1; }));
    // Time passing is the point here: both loops go quiet.
    sleepMs(ZoFramePacer::kQuietAfterMs + 200);
    const long long audio = av.audioChecks(3);
    sleepMs(600);
    // In 600 ms at most two looks may happen, far fewer than the quiet period of the video loop
    // would give.
    EXPECT_LE(av.audioChecks(3) - audio, 2);
    // Right after one of its looks, the next is a long sleep away.
    const long long looked = av.audioChecks(3);
    // Waiting for a fresh look puts nearly a whole sleep ahead, so a quick read below cannot come
    // from the timer.
    ASSERT_TRUE(waitUntil([&] { return av.audioChecks(3) > looked; }));
    for (int i = 0; i < 5; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(1040 + 40 * i)));
    const auto back = std::chrono::steady_clock::now();
    // Pushed after the sound, so that the 5 audio frames already wait when this frame wakes the
    // audio loop. It then reads one and leaves 4.
    av.pushVideo(3, FakeAV::video(1, 0, 1040));
    ASSERT_TRUE(waitUntil([&] { return input.stats().audioFrames.load() == 1; }));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - back)
                            .count();
    EXPECT_LT(tookMs, ZoYELMInput::kAudioSilentWaitMs / 2);
    std::vector<ZoBasePlayerInputPacket *> v = popVideoUntil(2);
    EXPECT_EQ(v.size(), 2u);
    freeAll(v);
}

// The three pauses add up to one and a half times the consumer limit, so the sound would be given
// up if pops did not keep renewing it. 60 frames less the 4 unread make 56 reads.
TEST_F(StreamsLiveInput, AudioThatIsTakenIsNeverDiscarded) {
    std::atomic<bool> done{false};
    std::atomic<int> popped{0};
    std::thread consumer([&] {
        while (!done.load()) {
            popped += drainAudio();
            sleepMs(1);
        }
    });
    ASSERT_EQ(input.start(), 0);
    for (int i = 0; i < 60; ++i) {
        av.pushAudio(3, FakeAV::audio(uint32_t(40 * i)));
        if (i % 20 == 19)
            sleepMs(ZoYELMInput::kAudioConsumerGoneMs / 2);
    }
    ASSERT_TRUE(waitUntil([&] { return input.stats().audioFrames.load() == 56; }));
    done = true;
    consumer.join();
    EXPECT_EQ(input.stats().audioDiscarded.load(), 0);
    // Not compared with 56, since the consumer can stop before it has taken the last packets.
    EXPECT_GT(popped.load(), 0);
}

TEST_F(StreamsLiveInput, AFrameBiggerThanTheBufferGrowsItAndIsRead) {
    av.pushVideo(3, FakeAV::video(0, 1, 0, 300000));
    av.pushVideo(3, FakeAV::video(1, 0, 40, 100));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return av.videoQueued(3) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 2; }));
    std::vector<ZoBasePlayerInputPacket *> v = popVideoUntil(2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->packet->size, 300000);
    freeAll(v);
    const std::vector<int> sizes = av.videoBufferSizes();
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], kZoVideoBufferSize);
    // The frame that did not fit stays first in the channel, and the next read offers twice the
    // room.
    EXPECT_EQ(sizes[1], 2 * kZoVideoBufferSize);
}

// A camera's 1080p key frame of 1.56 MB is within the library's cap: read,
// not left blocking the stream.
TEST_F(StreamsLiveInput, AKeyFrameAboveOneMebibyteIsRead) {
    av.pushVideo(3, FakeAV::video(0, 1, 0, 1560000));
    av.pushVideo(3, FakeAV::video(1, 0, 40, 100));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 2; }));
    std::vector<ZoBasePlayerInputPacket *> v = popVideoUntil(2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->packet->size, 1560000);
    freeAll(v);
    EXPECT_LE(av.videoBufferSizes().back(), kZoMaxVideoFrameSize);
}

// A frame that cannot be read even at the cap would hold every frame
// behind it: the stream ends with an error instead of freezing.
TEST_F(StreamsLiveInput, AFrameBeyondTheLibraryCapEndsTheStreamInsteadOfStalling) {
    // A payload exactly as long as the cap already fails, so a frame must be smaller than the
    // largest buffer.
    av.pushVideo(3, FakeAV::video(0, 1, 0, kZoMaxVideoFrameSize));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !eventList().empty(); }));
    EXPECT_EQ(eventList(), std::vector<int>{ZoBasePlayerInputStreamError});
    EXPECT_EQ(av.videoBufferSizes().back(), kZoMaxVideoFrameSize);
    EXPECT_LT(av.videoReads(3), 100); // not a busy loop
}

class StreamsLiveSessionError : public StreamsLiveInput,
                                public ::testing::WithParamInterface<int> {};

TEST_P(StreamsLiveSessionError, VideoEndsWithStreamError) {
    av.pushVideo(3, FakeAV::code(GetParam()));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !eventList().empty(); }));
    EXPECT_EQ(eventList(), std::vector<int>{ZoBasePlayerInputStreamError});
    const long long reads = av.videoReads(3);
    sleepMs(50);
    EXPECT_EQ(av.videoReads(3), reads); // the loop has ended
}

TEST_P(StreamsLiveSessionError, AudioEndsWithStreamError) {
    av.pushAudio(3, FakeAV::code(GetParam()));
    // The error code is one queue entry; these 4 frames behind it raise the count to 5, without
    // which the audio loop would not read at all. The error ends the loop, so all 4 are still
    // there at the end.
    for (int i = 0; i < 4; ++i)
        av.pushAudio(3, FakeAV::audio(uint32_t(40 * i)));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return !eventList().empty(); }));
    EXPECT_EQ(eventList(), std::vector<int>{ZoBasePlayerInputStreamError});
    EXPECT_EQ(av.audioQueued(3), 4);
}

INSTANTIATE_TEST_SUITE_P(Codes, StreamsLiveSessionError,
                         ::testing::Values(AV_ER_SESSION_CLOSE_BY_REMOTE,
                                           AV_ER_REMOTE_TIMEOUT_DISCONNECT, AV_ER_INVALID_SID));

TEST_F(StreamsLiveInput, OtherErrorsAreSkipped) {
    av.pushVideo(3, FakeAV::video(0, 1, 0));
    av.pushVideo(3, FakeAV::code(AV_ER_LOSED_THIS_FRAME));
    av.pushVideo(3, FakeAV::code(AV_ER_INCOMPLETE_FRAME));
    av.pushVideo(3, FakeAV::code(AV_ER_INVALID_ARG));
    av.pushVideo(3, FakeAV::video(1, 1, 40));
    ASSERT_EQ(input.start(), 0);
    // Only real frames are counted: the three error codes between them add nothing and raise no
    // event.
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 2; }));
    std::vector<ZoBasePlayerInputPacket *> v = popVideoUntil(2);
    EXPECT_EQ(v.size(), 2u);
    freeAll(v);
    EXPECT_TRUE(eventList().empty());
}

TEST_F(StreamsLiveInput, ACameraNotConnectedFailsBothLoops) {
    cam.connected = false;
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return eventList().size() == 2; }));
    const std::vector<int> e = eventList();
    // start() succeeds even so, and each loop then reports its own failure. Which thread is first
    // is not fixed, so the events are compared without their order.
    EXPECT_EQ(std::multiset<int>(e.begin(), e.end()),
              (std::multiset<int>{ZoBasePlayerInputOpenFailed, ZoBasePlayerInputStreamError}));
    ASSERT_TRUE(waitUntil([&] { return !input.isRunning(); }));
}

// Unlike a camera that is not connected, a closed guard only makes the loops wait: they stay
// alive, make no video reads, and go on once it opens.
TEST_F(StreamsLiveInput, AClosingCameraIsNotCalled) {
    cam.guard.close();
    av.pushVideo(3, FakeAV::video(0, 1, 0));
    ASSERT_EQ(input.start(), 0);
    sleepMs(100);
    EXPECT_EQ(av.videoReads(3), 0);
    EXPECT_TRUE(input.isRunning());
    cam.guard.open(); // a new channel is up
    ASSERT_TRUE(waitUntil([&] { return av.videoQueued(3) == 0; }));
}

TEST_F(StreamsLiveInput, FlushEmptiesBothQueuesAndWaitsForAKeyFrame) {
    av.pushVideo(3, FakeAV::video(0, 1, 0));
    av.pushVideo(3, FakeAV::video(1, 0, 40));
    ASSERT_EQ(input.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 2; }));
    input.flush();
    std::vector<ZoBasePlayerInputPacket *> v = popVideo();
    EXPECT_TRUE(v.empty());
    // Frame 2 follows in order but is a P-frame, so it is read, counted and dropped; the key frame
    // 3 is the first one queued again.
    av.pushVideo(3, FakeAV::video(2, 0, 80));
    av.pushVideo(3, FakeAV::video(3, 1, 120));
    ASSERT_TRUE(waitUntil([&] { return input.stats().videoFrames.load() == 4; }));
    v = popVideoUntil(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->packet->data[0], 3);
    freeAll(v);
}

} // namespace
