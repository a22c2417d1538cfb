// A logged-in receive canal with nothing to hand out: its thread waits
// instead of passing, and whatever gives it work wakes it at once.
#include "morvik_fixture.h"
#include "test_limits.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace morvik;
using namespace morvik::test;

namespace {

std::atomic<bool> g_loggedIn{false};
std::atomic<int> g_frames{0};
std::atomic<int> g_lastSize{0};

void onStatus(int code, int, int, uint8_t, void *, void *) {
    if (code == 3)
        g_loggedIn = true;
}

void onVideo(int, int result, char *, int actual, int, char *, int, uint32_t, void *) {
    if (result > 0) {
        g_lastSize = actual;
        ++g_frames;
    }
}

} // namespace

class MorvikCanalIdle : public MorvikTest {
protected:
    // A logged-in canal with a video callback whose start messages the raw
    // server acknowledged; its thread has reached the idle wait.
    int idleCanal() {
        g_loggedIn = false;
        g_frames = 0;
        useManualClock();
        answerLogin = true;
        ackControl = true;
        rawServer();
        net.startDelivery();
        const int canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 1, onStatus, nullptr,
                                                          nullptr, nullptr, nullptr);
        if (canal < 0 || !pollUntil([] { return g_loggedIn.load(); }))
            return -1;
        if (MORVIK2_StartRecvFrame(canal, 0, onVideo) != 0)
            return -1;
        return untilIdle(canal) ? canal : -1;
    }

    // The clock moves on meanwhile, as for frames.
    bool untilIdle(int canal) {
        M2Client &c = recordAt(canal)->m2c;
        return pollUntil([this, &c] {
            clock.advance(5);
            return c.idle.load();
        });
    }

    // Polls put off by 10 ms after a read that found nothing come due as
    // the clock moves.
    bool untilFrames(int n) {
        return pollUntil([this, n] {
            clock.advance(5);
            return g_frames.load() == n;
        });
    }

    void injectFrame(uint32_t frame, std::size_t size) {
        const std::vector<uint8_t> data(size, 'v');
        const uint8_t info[16] = {78, 0, 1};
        for (const Bytes &b : wire::encodeVideoFrame(wire::kOpVideoData, frame, 0, data.data(),
                                                     data.size(), info, sizeof info))
            net.inject(kClientSid, 0, b);
    }
};

TEST_F(MorvikCanalIdle, ThreadRunsNoPassesWhileNothingIsPending) {
    const int canal = idleCanal();
    ASSERT_GE(canal, 0);
    M2Client &c = recordAt(canal)->m2c;
    const uint32_t before = c.passes.load();
    // A thread passing every 30 ms would run about ten passes here; an idle
    // one at most the one that looks for a session failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(c.passes.load() - before, 1u);
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
}

TEST_F(MorvikCanalIdle, FramesAfterALongIdleGoToTheCallbackAtOnce) {
    const int canal = idleCanal();
    ASSERT_GE(canal, 0);
    // An hour of idle by the library's clock: the next polls lie far behind.
    clock.advance(3600u * 1000u);
    injectFrame(0, 3000);
    ASSERT_TRUE(untilFrames(1));
    EXPECT_EQ(g_lastSize.load(), 3000);
    // Back to waiting, and woken again by the next frame.
    ASSERT_TRUE(untilIdle(canal));
    injectFrame(1, 200 * 1024); // larger than the buffer: grown on the way
    ASSERT_TRUE(untilFrames(2));
    EXPECT_EQ(g_lastSize.load(), 200 * 1024);
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
}

TEST_F(MorvikCanalIdle, APartFrameKeepsThePassesGoing) {
    // Its reads ask for the missing blocks again as time passes: a thread
    // that waited for the next packet would ask no more.
    const int canal = idleCanal();
    ASSERT_GE(canal, 0);
    M2Client &c = recordAt(canal)->m2c;
    const std::vector<uint8_t> data(3000, 'v');
    const uint8_t info[16] = {78, 0, 1};
    const auto blocks = wire::encodeVideoFrame(wire::kOpVideoData, 0, 0, data.data(), data.size(),
                                               info, sizeof info);
    ASSERT_GT(blocks.size(), 1u);
    net.inject(kClientSid, 0, blocks[0]);
    const uint32_t before = c.passes.load();
    EXPECT_TRUE(pollUntil([&c, before] { return c.passes.load() - before >= 10; }));
    EXPECT_EQ(g_frames.load(), 0);
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
}
