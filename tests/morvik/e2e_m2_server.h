// A second-generation server in this process (device login, listen task,
// send tasks) and first-generation viewers connecting to it by UID through
// the relay: each viewer's canal runs one congestion mode while frames and
// audio stream, and every frame is checked whole and in order.
#pragma once

#include "crc32.h"
#include "morvik.h"
#include "morvik_test.h"
#include "morvik_wire.h"
#include "relay_fixture.h"
#include "test_limits.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvik::test {

using Ms = std::chrono::milliseconds;

inline bool eventually(const std::function<bool()> &done, int ms) {
    const auto until = std::chrono::steady_clock::now() + Ms(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(Ms(2));
    }
    return true;
}

struct ServerStatus {
    int code;
    int value;
    int canal;
};

// The server's reports, kept for the test.
struct Reports {
    std::mutex mtx;
    std::vector<ServerStatus> status;
    std::vector<int> errors;
    std::vector<int> codes(int canal) {
        std::lock_guard<std::mutex> g(mtx);
        std::vector<int> out;
        for (const ServerStatus &s : status)
            if (s.canal == canal || s.canal == -1)
                out.push_back(s.code);
        return out;
    }
    // The canals that status 2 announced, in order.
    std::vector<int> canals() {
        std::lock_guard<std::mutex> g(mtx);
        std::vector<int> out;
        for (const ServerStatus &s : status)
            if (s.code == 2)
                out.push_back(s.canal);
        return out;
    }
    bool has(int code, int canal) {
        std::lock_guard<std::mutex> g(mtx);
        return std::any_of(status.begin(), status.end(), [&](const ServerStatus &s) {
            return s.code == code && (canal < 0 || s.canal == canal);
        });
    }
};
inline Reports g_reports;

inline void onServerStatus(int code, int value, int canal, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_reports.mtx);
    g_reports.status.push_back({code, value, canal});
}
inline void onServerError(int, int code, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_reports.mtx);
    g_reports.errors.push_back(code);
}
inline int acceptAll(const char *, const char *) {
    return 1;
}

// Frame i: 1..40 KiB of seeded bytes, a CRC of them first.
inline std::vector<char> m2Frame(uint32_t i) {
    std::mt19937 rng(i * 2654435761u + 11);
    const std::size_t n = 8 + rng() % (40 * 1024);
    std::vector<char> d(n);
    for (std::size_t k = 4; k < n; ++k)
        d[k] = static_cast<char>(rng());
    wire::putU32(reinterpret_cast<uint8_t *>(d.data()), crc32(d.data() + 4, n - 4));
    return d;
}

struct Viewer {
    int sid = -1;
    int client = -1; // first-generation client channel
    int canal = -1;  // the server's canal for it
};

struct ModeResult {
    int sent = 0;
    int whole = 0; // frames bit-exact, the next of the sequence
    int bad = 0;   // corrupted, out of order or skipped
    // The first-generation audio reader starts at the first frame it reads
    // (what came before its first read is dropped); from there every frame
    // follows in order.
    int firstAudio = -1;
    int audio = 0; // audio frames in order from firstAudio
    int audioBad = 0;
    int refusedSends = 0;
    // Frames the send task dropped for waiting too long in the prebuffers.
    uint32_t agedVideo = 0;
    uint32_t agedAudio = 0;
};

class M2ServerE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { relay_ = new vexolink::test::RelayFixture(); }
    static void TearDownTestSuite() {
        delete relay_;
        relay_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(relay_->ok());
        {
            std::lock_guard<std::mutex> g(g_reports.mtx);
            g_reports.status.clear();
            g_reports.errors.clear();
        }
        VEXO_Test_SetServer(relay_->address().c_str());
        AV_Set_Log_Path(("morvik_m2_" + std::to_string(getpid()) + ".log").c_str(), 0);
        ASSERT_EQ(MORVIK2_ServerInitial(8, 2, 0), 16);
        EXPECT_EQ(MORVIK2_ServerInitial(8, 2, 0), AV_ER_ALREADY_INITIALIZED);
        uid_ = "MVKSRV" + std::to_string(getpid() % 100000) + std::to_string(++n_);
        ASSERT_EQ(MORVIK2_ServerStart(uid_.c_str(), 0, 0x33, acceptAll, onServerStatus,
                                      onServerError, nullptr),
                  0);
        ASSERT_TRUE(eventually([] { return g_reports.has(1, -1); }, limitMs(10000)));
    }
    void TearDown() override {
        for (Viewer &v : viewers_) {
            if (v.client >= 0)
                avClientStop(v.client);
        }
        MORVIK2_ServerStop();
        VexoFaultConfig none{};
        VEXO_Test_SetFaults(&none);
    }
    // A viewer connects by UID and logs in; the listen task gives it a canal.
    Viewer &connect() {
        viewers_.emplace_back();
        Viewer &v = viewers_.back();
        const std::size_t before = g_reports.canals().size();
        v.sid = VEXO_Get_SessionID();
        EXPECT_GE(v.sid, 0);
        EXPECT_EQ(VEXO_Connect_ByUID_Parallel(uid_.c_str(), v.sid), v.sid);
        uint32_t service = 0;
        int granted = -1;
        v.client = avClientStart2(v.sid, "admin", "pw", 10, &service, 0, &granted);
        EXPECT_GE(v.client, 0);
        EXPECT_EQ(service, 0x33u);
        EXPECT_EQ(granted, 1);
        EXPECT_TRUE(eventually([&] { return g_reports.canals().size() > before; }, limitMs(5000)));
        const auto canals = g_reports.canals();
        if (canals.size() > before)
            v.canal = canals[before];
        EXPECT_TRUE(eventually([&] { return g_reports.has(4, v.canal); }, limitMs(5000)));
        return v;
    }

    // Streams frames (25 a second, a key frame each second) and audio to each
    // viewer in its mode for `seconds`; each viewer reads on a thread of its
    // own.
    std::vector<ModeResult> stream(const std::vector<int> &modes, int seconds) {
        std::vector<ModeResult> results(modes.size());
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < modes.size(); ++k) {
            Viewer &v = viewers_[k];
            EXPECT_EQ(MORVIK2_ServerSetCongestionCtrlMode(v.canal, modes[k]), 0);
            avServSetResendSize(v.canal, 4096);
            threads.emplace_back([this, &v, &r = results[k], seconds] { run(v, seconds, r); });
        }
        for (std::thread &t : threads)
            t.join();
        for (std::size_t k = 0; k < modes.size(); ++k) {
            ModeResult &r = results[k];
            EXPECT_EQ(MORVIK_Test_GetAgeDrops(viewers_[k].canal, &r.agedVideo, &r.agedAudio), 0);
            std::printf("mode %d: sent %d whole %d bad %d audio %d from %d refused %d aged %u/%u\n",
                        modes[k], r.sent, r.whole, r.bad, r.audio, r.firstAudio, r.refusedSends,
                        r.agedVideo, r.agedAudio);
        }
        return results;
    }

    static void run(Viewer &v, int seconds, ModeResult &res) {
        const int total = seconds * 25;
        std::atomic<bool> done{false};
        auto sender = std::async(std::launch::async, [&] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < total && !done; ++i) {
                const std::vector<char> d = m2Frame(static_cast<uint32_t>(i));
                const uint8_t key = i % 25 == 0 ? 1 : 0;
                int rc;
                // Sent at once (modes 2 and 4) a frame the full resend store
                // refuses is given again.
                while ((rc = MORVIK2_SendFrameData(v.canal, 78, key, d.data(),
                                                   static_cast<int>(d.size()))) ==
                           AV_ER_EXCEED_MAX_SIZE &&
                       !done) {
                    ++res.refusedSends;
                    std::this_thread::sleep_for(Ms(5));
                }
                if (rc != 0)
                    return rc;
                ++res.sent;
                const std::string a = "audio" + std::to_string(i);
                while ((rc = MORVIK2_SendAudioData(v.canal, 140, 0, a.data(),
                                                   static_cast<int>(a.size()))) ==
                           AV_ER_EXCEED_MAX_SIZE &&
                       !done)
                    std::this_thread::sleep_for(Ms(5));
                if (rc != 0)
                    return rc;
                next += Ms(40);
                std::this_thread::sleep_until(next);
            }
            return 0;
        });
        std::vector<char> buf(262144);
        char info[16];
        int expectTag = 0;
        int idle = 0;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(seconds) + Ms(limitMs(15000));
        while (std::chrono::steady_clock::now() < until) {
            int actual = 0, expected = 0, infoLen = 0;
            uint32_t index = 0;
            const int n = avRecvFrameData2(v.client, buf.data(), 262144, &actual, &expected, info,
                                           16, &infoLen, &index);
            if (n > 0) {
                // The frame's own sequence: its size and CRC are those of frame expectTag.
                const std::vector<char> want = m2Frame(static_cast<uint32_t>(expectTag));
                if (infoLen == 16 && static_cast<std::size_t>(n) == want.size() &&
                    std::equal(want.begin(), want.end(), buf.begin()) &&
                    info[2] == (expectTag % 25 == 0 ? 1 : 0))
                    ++res.whole;
                else
                    ++res.bad;
                ++expectTag;
            } else if (n != AV_ER_DATA_NOREADY) {
                ++res.bad;
                ADD_FAILURE() << "reader " << n;
                break;
            }
            char a[1024];
            char ainfo[16];
            uint32_t af = 0;
            const int an = avRecvAudioData(v.client, a, sizeof a, ainfo, 16, &af);
            if (an > 5) {
                const int tag =
                    std::atoi(std::string(a + 5, static_cast<std::size_t>(an - 5)).c_str());
                if (res.firstAudio < 0)
                    res.firstAudio = tag;
                if (tag == res.firstAudio + res.audio)
                    ++res.audio;
                else
                    ++res.audioBad;
            }
            if (n == AV_ER_DATA_NOREADY && an <= 0) {
                const bool sent = sender.wait_for(Ms(0)) == std::future_status::ready;
                if (sent && ((expectTag >= res.sent && res.firstAudio >= 0 &&
                              res.firstAudio + res.audio >= res.sent) ||
                             ++idle > 1500))
                    break;
                std::this_thread::sleep_for(Ms(2));
            } else {
                idle = 0;
            }
        }
        done = true;
        EXPECT_EQ(sender.get(), 0);
    }

    void setLoss(double loss, uint64_t seed) {
        VexoFaultConfig f{};
        f.seed = seed;
        f.tx.loss = loss;
        VEXO_Test_SetFaults(&f);
    }

    static vexolink::test::RelayFixture *relay_;
    static inline int n_ = 0;
    std::string uid_;
    std::deque<Viewer> viewers_;
};
inline vexolink::test::RelayFixture *M2ServerE2E::relay_ = nullptr;

// Every frame arrived whole and in order, and every audio frame.
inline void expectAllWhole(const std::vector<ModeResult> &results) {
    for (const ModeResult &r : results) {
        EXPECT_GT(r.sent, 0);
        EXPECT_EQ(r.whole, r.sent);
        EXPECT_EQ(r.bad, 0);
        EXPECT_EQ(r.audioBad, 0);
        EXPECT_GE(r.firstAudio, 0);
        EXPECT_EQ(r.firstAudio + r.audio, r.sent);
        EXPECT_EQ(r.agedVideo, 0u);
        EXPECT_EQ(r.agedAudio, 0u);
    }
}

} // namespace morvik::test
