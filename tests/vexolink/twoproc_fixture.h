// Two processes on loopback: the device in a child process (vexolink_peer),
// the client in the test, both through an in-process rendezvous and relay
// server.
#pragma once

#include "pattern.h"
#include "relay_fixture.h"
#include "relay_server.h"
#include "test_child.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#ifndef VXTEST_PEER
#error VXTEST_PEER must name the peer program
#endif

namespace vxtest {

using Clock = std::chrono::steady_clock;

// Runs a device in a child process against a client in this process and records what the client
// receives. startAndConnect launches the child, waits for its READY line, initialises the library,
// and registers onRecv on channels 0 and 5 before connecting. onRecv reaches the current test's
// record through gRx, which SetUp points at rx_ and TearDown clears only after the library is shut
// down. Good packets go into one set per channel under the mutex, and the wait helpers poll the
// sizes of those sets.
struct Received {
    std::mutex m;
    std::set<long> seen[2];
    std::atomic<long> bad{0};
    std::atomic<int> status{0};
    std::atomic<long> statusAtMs{-1};
    Clock::time_point start = Clock::now();
};
inline Received *gRx = nullptr;

inline void onRecv(int, unsigned char channel, char *buf, int size, int status) {
    if (status) {
        // Only the first non-zero status is kept, so a later callback, such as the one for the
        // other channel, leaves the recorded time alone.
        if (gRx->status == 0) {
            gRx->statusAtMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gRx->start)
                    .count();
            // Stored after statusAtMs, so a thread that sees a non-zero status can already read
            // the time that belongs to it.
            gRx->status = status;
        }
        return;
    }
    const long index = vxtest::checkPacket(buf, size, channel);
    if (index < 0) {
        ++gRx->bad;
        return;
    }
    std::lock_guard<std::mutex> lock(gRx->m);
    // Slot 1 stands for channel 5, the only other channel registered. A set keeps a repeated index
    // once, so its size counts distinct packets.
    gRx->seen[channel == 0 ? 0 : 1].insert(index);
}

struct PeerReport {
    long got0 = -1, got5 = -1, bad = -1, sent = -1;
    unsigned long long dropped = 0;
};

// Reads by position and skips the words unchecked: "X 10 20 0 Y 30 Z 4" gives got0 10, got5 20,
// bad 0, sent 30, dropped 4. With an empty line the first read fails and the defaults stay, so the
// -1 counts fail the callers' comparisons.
inline PeerReport parseReport(const std::string &line) {
    PeerReport r;
    std::istringstream in(line);
    std::string word;
    in >> word >> r.got0 >> r.got5 >> r.bad >> word >> r.sent >> word >> r.dropped;
    return r;
}

class TwoProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay_.ok());
        rx_ = std::make_unique<Received>();
        gRx = rx_.get();
    }
    void TearDown() override {
        // Must come before gRx is cleared, because onRecv uses the pointer without a null check.
        VEXO_DeInitialize();
        VEXO_Test_BlockDirect(0);
        VEXO_Test_SetPeerTimeout(0);
        gRx = nullptr;
    }

    // Starts the device child and connects to it; returns the client sid.
    // paceUs: the device's pause between packets (0: bursts of 32).
    int startAndConnect(const std::string &uid, long perChannel,
                        const std::vector<std::string> &env = {}, int paceUs = 0) {
        // The codes -100 to -102 tell which stage failed; callers only need to check that the
        // result is not negative.
        if (!child_.start({VXTEST_PEER, uid, std::to_string(perChannel), std::to_string(paceUs)},
                          env))
            return -100;
        if (child_.waitLine("READY", 10000).empty())
            return -101;
        if (VEXO_Initialize2(0) != 0)
            return -102;
        const int sid = VEXO_Get_SessionID();
        VEXO_Session_Set_Channel_RcvCb(sid, 0, onRecv, 0);
        VEXO_Session_Set_Channel_RcvCb(sid, 5, onRecv, 0);
        const int r = VEXO_Connect_ByUID_Parallel(uid.c_str(), sid);
        return r < 0 ? r : sid;
    }

    void sendAll(int sid, long perChannel) {
        char buf[vxtest::kMaxSize];
        for (long i = 0; i < perChannel; ++i) {
            for (unsigned char ch : {0, 5}) {
                const int n = vxtest::makePacket(static_cast<uint32_t>(i), ch, buf);
                int r;
                // A result of 0 means nothing was taken, so the same packet is tried again. Any
                // other result than n fails and ends sendAll, but not the test that called it.
                while ((r = VEXO_Session_Write(sid, buf, n, ch)) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                ASSERT_EQ(r, n);
            }
            // Pauses after every 32 indexes, which is 64 packets over the two channels.
            if (i % 32 == 31)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Waits until nothing new has come for quietMs (or timeoutMs in all).
    void waitQuiet(int quietMs, int timeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t last = 0;
        auto changed = Clock::now();
        while (Clock::now() < until) {
            const size_t now = received(0) + received(1);
            if (now != last) {
                last = now;
                // The quiet time counts only once something has arrived, so a slow start does not
                // end the wait; if nothing comes at all, it lasts the full timeoutMs.
                changed = Clock::now();
            } else if (now > 0 && Clock::now() - changed > std::chrono::milliseconds(quietMs)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    size_t received(int slot) {
        std::lock_guard<std::mutex> lock(rx_->m);
        return rx_->seen[slot].size();
    }

    void waitTotal(size_t total, int timeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received(0) + received(1) < total && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Both channels must reach the count on their own; waitTotal would also accept 15000 on one
    // and 5000 on the other. A timeout returns silently, so callers check the counts afterwards.
    void waitReceived(size_t each, int timeoutMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while ((received(0) < each || received(1) < each) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Members are destroyed in reverse order, so relay_ outlasts the child that uses it.
    vexolink::test::RelayFixture relay_;
    TestChild child_;
    std::unique_ptr<Received> rx_;
};

} // namespace vxtest
