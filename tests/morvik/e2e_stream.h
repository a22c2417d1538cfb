// A camera and a viewer over real sessions: the server sends frames of random
// sizes (CRC in the data, 16-byte info) and audio at 25 fps each; the client
// reads them with the program's buffer sizes and checks every one.
#pragma once

#include "morvik.h"
#include "morvik_wire.h"
#include "relay_suite.h"
#include "session_pair.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crc32.h"

namespace morvik::test {

// Filled in by runStream from two threads: its sender task writes sent, its reading loop the other
// counters. The loop looks at sent only once the task has finished, which is why plain integers
// are enough.
struct StreamResult {
    int sent = 0;
    int whole = 0; // frames bit-exact and in order
    int bad = 0;   // frames corrupted or out of order
    int gaps = 0;  // incomplete or lost frames reported
    int audio = 0; // audio frames received in order
    int audioBad = 0;
};

// The contents depend on the number alone, because mt19937 gives the same sequence for the same
// seed, so runs are repeatable. Sizes go from 8 to 256000 bytes, which fits the reader's
// 262144-byte buffer.
inline std::vector<char> streamFrame(uint32_t i) {
    std::mt19937 rng(i * 2654435761u + 7);
    const std::size_t n = std::max<std::size_t>(8, 1 + rng() % (250 * 1024));
    std::vector<char> d(n);
    // The first four bytes are left for the CRC, which covers everything after them.
    for (std::size_t k = 4; k < n; ++k)
        d[k] = static_cast<char>(rng());
    const uint32_t crc = crc32(d.data() + 4, n - 4);
    wire::putU32(reinterpret_cast<uint8_t *>(d.data()), crc);
    return d;
}

inline bool crcOk(const char *d, int n) {
    // Frames are never made shorter than 8 bytes. The check also keeps n - 4 from going negative
    // before it is used as a length.
    if (n < 8)
        return false;
    const uint32_t crc = crc32(d + 4, n - 4);
    return crc == wire::getU32(reinterpret_cast<const uint8_t *>(d));
}

// Runs for `seconds` on an open session pair (both ends in this process).
inline StreamResult runStream(int clientSid, int deviceSid, int seconds, bool resend) {
    StreamResult res;
    // The server's start waits for a login that the client's start performs, so the two must run
    // at the same time. Called one after the other on this thread, the first would run into its
    // timeout.
    auto srv = std::async(std::launch::async, [&] {
        return resend ? avServStart3(deviceSid, nullptr, 10, 0, 0, nullptr)
                      : avServStart(deviceSid, nullptr, nullptr, 10, 0, 0);
    });
    int granted = -1;
    const int client = resend ? avClientStart2(clientSid, "admin", "pw", 10, nullptr, 0, &granted)
                              : avClientStart(clientSid, "admin", "pw", 10, nullptr, 0);
    // Collected before either result is examined, so the server's start is over on the failure
    // path too.
    const int server = srv.get();
    if (client < 0 || server < 0) {
        ADD_FAILURE() << "start " << client << " " << server;
        return res;
    }
    avServSetResendSize(server, 4096);
    std::atomic<bool> done{false};
    const int total = seconds * 25;
    // The task works on this function's locals by reference, so it has to end before the function
    // returns; sender.get() below sees to that.
    auto sender = std::async(std::launch::async, [&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
            const std::vector<char> d = streamFrame(static_cast<uint32_t>(i));
            uint8_t info[16] = {};
            // The frame number travels in the info at byte 8, for audio as well as video, and the
            // reader uses it to spot order errors.
            wire::putU32(info + 8, static_cast<uint32_t>(i));
            int rc;
            while ((rc = avSendFrameData(server, d.data(), static_cast<int>(d.size()), info, 16)) ==
                   AV_ER_EXCEED_MAX_SIZE) {
                if (done)
                    return AV_ER_EXCEED_MAX_SIZE; // the viewer gave up: its store stays full
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (rc != 0)
                return rc;
            ++res.sent;
            // Audio with video shares the video's resend store: a viewer slowed
            // by a loaded machine fills it, and a refused frame is sent again.
            const std::string a = "audio" + std::to_string(i);
            while ((rc = avSendAudioData(server, a.data(), static_cast<int>(a.size()), info, 16)) ==
                   AV_ER_EXCEED_MAX_SIZE) {
                if (done)
                    return AV_ER_EXCEED_MAX_SIZE;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (rc != 0)
                return rc;
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        return 0;
    });
    std::vector<char> buf(262144);
    char info[16];
    uint32_t nextIndex = 0;
    uint32_t nextAudio = 0;
    bool audioStarted = false;
    int idle = 0;
    // Ten seconds beyond the planned length allow for late resends, and still end the loop if the
    // stream stalls.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 10);
    while (std::chrono::steady_clock::now() < until) {
        int actual = 0, expected = 0, infoLen = 0;
        uint32_t index = 0;
        const int n = avRecvFrameData2(client, buf.data(), 262144, &actual, &expected, info, 16,
                                       &infoLen, &index);
        if (n > 0) {
            const uint32_t tag = wire::getU32(reinterpret_cast<uint8_t *>(info) + 8);
            if (crcOk(buf.data(), n) && tag == nextIndex && infoLen == 16)
                ++res.whole;
            else
                ++res.bad;
            // Follows the tag received and not the one expected, so one jump is counted once: with
            // 5 expected, a frame tagged 7 is bad, and 8 is then the next expected.
            nextIndex = tag + 1;
        } else if (n == AV_ER_INCOMPLETE_FRAME || n == AV_ER_LOSED_THIS_FRAME) {
            ++res.gaps;
            // A reported gap stands for one frame: with 5 expected it moves on to 6, so the next
            // whole frame still matches its tag.
            ++nextIndex;
        } else if (n != AV_ER_DATA_NOREADY) {
            ADD_FAILURE() << "reader " << n;
            break;
        }
        char a[1024];
        char ainfo[16];
        uint32_t af = 0;
        const int an = avRecvAudioData(client, a, sizeof a, ainfo, 16, &af);
        if (an > 0) {
            const uint32_t tag = wire::getU32(reinterpret_cast<uint8_t *>(ainfo) + 8);
            // The first audio frame read sets the starting number, since audio from before the
            // reader began may be gone. Order is checked from there.
            if (!audioStarted) {
                audioStarted = true;
                nextAudio = tag;
            }
            if (std::string(a, static_cast<std::size_t>(an)) == "audio" + std::to_string(tag) &&
                tag == nextAudio)
                ++res.audio;
            else
                ++res.audioBad;
            nextAudio = tag + 1;
        }
        if (n == AV_ER_DATA_NOREADY && an <= 0) {
            // Polls the task without blocking, because the reader must keep emptying the queues
            // for the sender to go on.
            const bool sent =
                sender.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            // Finishes when each sent frame is accounted for or, failing that, after more than 250
            // passes in a row without data, about half a second at 2 ms each. Frames lost at the
            // very end without a report would otherwise hold the loop until its deadline.
            if (sent && (static_cast<int>(nextIndex) >= res.sent || ++idle > 250))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            idle = 0;
        }
    }
    // Must come before sender.get(): with nobody reading any more, a sender retrying on a full
    // store would never return.
    done = true;
    EXPECT_EQ(sender.get(), 0);
    std::printf("stream %ds resend %d: sent %d whole %d bad %d gaps %d audio %d bad audio %d\n",
                seconds, resend ? 1 : 0, res.sent, res.whole, res.bad, res.gaps, res.audio,
                res.audioBad);
    avClientStop(client);
    avServStop(server);
    return res;
}

class MorvikStreamE2E : public vexolink::test::RelaySuite {
protected:
    // Called by the tests instead of SetUp, so that each can choose its loss and seed. The faults
    // are set before the session pair is opened, which means connecting and login run under them
    // too.
    void open(double loss, uint64_t seed) {
        ASSERT_NO_FATAL_FAILURE(startSessionLayer());
        AV_Set_Log_Path(("morvik_stream_" + std::to_string(getpid()) + ".log").c_str(), 0);
        ASSERT_EQ(avInitialize(4), 4);
        VexoFaultConfig f{};
        f.seed = seed;
        f.tx.loss = loss;
        VEXO_Test_SetFaults(&f);
        // The process id and a running counter keep UIDs apart between parallel test processes and
        // between repeated opens in one process.
        const std::string uid = "MVKST" + std::to_string(getpid() % 100000) + std::to_string(++n_);
        const vexolink::test::SessionPair p = vexolink::test::openSessionPair(uid);
        ASSERT_EQ(p.login, 0);
        ASSERT_EQ(p.connect, p.client);
        client_ = p.client;
        device_ = p.device;
        ASSERT_GE(device_, 0);
    }
    // Has to stand being called twice, as a test may call it by hand between runs before the
    // framework does.
    void TearDown() override {
        avDeInitialize();
        VEXO_DeInitialize();
        VexoFaultConfig none{};
        VEXO_Test_SetFaults(&none);
    }
    static inline int n_ = 0;
    int client_ = -1;
    int device_ = -1;
};

} // namespace morvik::test
