// A receive canal's calls made by its owner while its receive thread runs
// over frames and hostile packets from the session layer's thread: a
// stopped stream gets no further call, a released canal none at all.
#include "morvik_fixture.h"
#include "test_limits.h"

#include <chrono>
#include <random>
#include <thread>
#include <vector>

using namespace morvik;
using namespace morvik::test;

namespace {

// Starts, cleans and stops the streams of one receive canal in a loop while a feeder thread
// injects good frames, bent copies and noise. The callbacks share these atomics with the test
// thread: they count their calls, and count a call as late when its stream's stopped flag is
// already up. The test raises a flag only after the stop or release call has returned, so a late
// call is one that began after the library promised silence. At the end there must have been calls
// on both streams, and none of them late.
std::atomic<bool> g_loggedIn{false};
std::atomic<bool> g_videoStopped{false};
std::atomic<bool> g_audioStopped{false};
std::atomic<int> g_videoCalls{0};
std::atomic<int> g_audioCalls{0};
std::atomic<int> g_late{0}; // calls after their stream was stopped

void onStatus(int code, int, int, uint8_t, void *, void *) {
    if (code == 3)
        g_loggedIn = true;
}
// Reads every byte handed over, so the address checker can catch a buffer that is freed or shorter
// than its stated size. The volatile sink keeps the reads from being optimised away, and a null
// pointer skips them.
void onVideo(int, int, char *data, int actual, int, char *, int, uint32_t, void *) {
    ++g_videoCalls;
    if (g_videoStopped)
        ++g_late;
    volatile char sink = 0;
    for (int i = 0; data && i < actual; ++i)
        sink = static_cast<char>(sink + data[i]);
}
// Meta frames go on after the video stream stops; only their bytes are read.
void onMeta(int, int, char *data, int actual, int, char *, int, uint32_t, void *) {
    volatile char sink = 0;
    for (int i = 0; data && i < actual; ++i)
        sink = static_cast<char>(sink + data[i]);
}
void onAudio(int, int, char *, int, char *, uint32_t, void *) {
    ++g_audioCalls;
    if (g_audioStopped)
        ++g_late;
}
void onIoctrl(uint32_t, int, uint32_t, const char *, int, void *) {}

} // namespace

class MorvikCanalCalls : public MorvikTest {};

TEST_F(MorvikCanalCalls, StopsAndCleansWhileTheThreadReadsHostileInput) {
    // These globals outlive a run of the test, so a repeated run would otherwise start with old
    // flags and counts.
    g_loggedIn = false;
    g_videoStopped = g_audioStopped = false;
    g_videoCalls = g_audioCalls = g_late = 0;
    rawServer();
    net.startDelivery();
    const int canal = MORVIK2_CreateChannelForReceive(kClientSid, 0, 1, 1, onStatus, nullptr,
                                                      onIoctrl, nullptr, nullptr);
    ASSERT_GE(canal, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs(5000));
    while (!g_loggedIn && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(g_loggedIn);

    // Frames in order, each now and then followed by a bent copy of one of
    // its packets or by noise.
    std::atomic<bool> feeding{true};
    // The thread uses locals by reference and must be joined before they go. From here to the join
    // only EXPECT is used: an ASSERT would return early and destroy a joinable thread, which ends
    // the process.
    std::thread feeder([&] {
        // A fixed seed repeats the same choices in each run; only the timing between the threads
        // varies.
        std::mt19937 rng(7);
        const std::vector<uint8_t> data(3000, 'v');
        const uint8_t info[16] = {78, 0, 1};
        uint32_t frame = 0;
        while (feeding) {
            for (Bytes &b : wire::encodeVideoFrame(wire::kOpVideoData, frame, 0, data.data(),
                                                   data.size(), info, sizeof info)) {
                net.inject(kClientSid, 0, b);
                if (rng() % 4 == 0) {
                    // The XOR value lies between 1 and 255, never 0, so the chosen byte really
                    // changes. It may fall in the head or in the payload.
                    b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                    net.inject(kClientSid, 0, b);
                }
            }
            net.inject(kClientSid, 0,
                       wire::encodeAudioFrame(wire::kOpAudioData, frame, 0, data.data(), 160, info,
                                              sizeof info));
            // Between 24 and 87 bytes, so noise is never shorter than a packet head.
            Bytes noise(24 + rng() % 64);
            for (uint8_t &x : noise)
                x = static_cast<uint8_t>(rng());
            noise[0] = static_cast<uint8_t>(rng() % 2);
            net.inject(kClientSid, 0, noise);
            ++frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // Twelve rounds take each clean choice three times and pair the meta callback, set in rounds
    // 1, 4, 7 and 10, once with each choice.
    for (int i = 0; i < 12; ++i) {
        // Lowered before the streams start, since a callback may come before the start call
        // returns.
        g_videoStopped = g_audioStopped = false;
        EXPECT_EQ(MORVIK2_StartRecvFrame(canal, 0, onVideo), 0);
        EXPECT_EQ(MORVIK2_StartRecvAudio(canal, 0, onAudio), 0);
        EXPECT_EQ(MORVIK2_RegRecvMetaCB(canal, i % 3 == 1 ? onMeta : nullptr), 0);
        EXPECT_EQ(MORVIK2_ClientSetAVTimeSync(canal, i % 2), 0);
        EXPECT_EQ(MORVIK2_RegUserData(canal, &g_late), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const int clean = i % 4 == 0   ? MORVIK2_ClientCleanVideoBuf(canal, 1, i % 8 == 0)
                          : i % 4 == 1 ? MORVIK2_ClientCleanAudioBuf(canal)
                          : i % 4 == 2 ? MORVIK2_ClientCleanBuf(canal, 1, 0)
                                       : 0;
        // Busy is accepted because a clean from an earlier round may still be running.
        EXPECT_TRUE(clean == 0 || clean == AV_ER_CLEANBUF_BUSY) << clean;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(MORVIK2_StopRecvFrame(canal, 0), 0);
        // Raised before the audio stop, so a video call during that stop already counts as late.
        g_videoStopped = true;
        EXPECT_EQ(MORVIK2_StopRecvAudio(canal, 0), 0);
        g_audioStopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(MORVIK2_StartRecvFrame(canal, 0, onVideo), 0);
    g_videoStopped = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // Unlike in the loop, the video stream is still running when the canal is released, and the
    // feeder goes on for 40 ms to provoke a late call.
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
    g_videoStopped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    feeding = false;
    feeder.join();
    net.stopDelivery();
    // Without these two checks, a run in which no callback ever came would pass the late count
    // too.
    EXPECT_GT(g_videoCalls.load(), 0);
    EXPECT_GT(g_audioCalls.load(), 0);
    EXPECT_EQ(g_late.load(), 0);
}
