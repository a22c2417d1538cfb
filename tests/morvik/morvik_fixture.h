// Test fixture: the library over the in-process session fake. Session 1 is
// the client's end and session 2 the server's end of one pair.
#pragma once

#include "fake_session.h"
#include "library.h"
#include "log.h"
#include "morvik.h"
#include "morvik_wire.h"
#include "test_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace morvik::test {

constexpr int kClientSid = 1;
constexpr int kServerSid = 2;

inline std::string testLogPath() {
    static const std::string p = "morvik_test_" + std::to_string(getpid()) + ".log";
    return p;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls done() every 2 ms until it holds; false after the (scaled) limit.
inline bool pollUntil(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs(5000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class MorvikTest : public ::testing::Test {
protected:
    void SetUp() override {
        setSessionApi(&net);
        AV_Set_Log_Path(testLogPath().c_str(), 0);
        net.pair(kClientSid, kServerSid);
        ASSERT_EQ(avInitialize(channels()), channels());
    }
    void TearDown() override {
        net.stopDelivery();
        avDeInitialize();
        setClock(nullptr);
        setSessionApi(nullptr);
    }
    virtual int channels() const { return 8; }

    // Drives time by hand: every sleep of the library delivers what is queued.
    void useManualClock() {
        clock.onSleep = [this] {
            if (onSleep)
                onSleep();
            net.pump();
        };
        setClock(&clock);
    }

    // A raw server on session 2: answers logins with result `result` and
    // acknowledges control messages while ackControl is set.
    void rawServer(uint8_t result = 0, bool v2 = true) {
        net.setRawPeer(kClientSid, [this, result, v2](uint8_t ch, const Bytes &pkt) {
            wire::Packet p;
            if (wire::decodePacket(pkt.data(), pkt.size(), &p) != wire::Check::Ok)
                return;
            {
                std::lock_guard<std::mutex> g(rawMtx);
                received.push_back(pkt);
            }
            if (p.head.opCode == wire::kOpLogin && p.head.type == 0) {
                ++logins;
                if (!answerLogin)
                    return;
                wire::LoginResponse r;
                r.result = result;
                r.resend = 1;
                r.cap = wire::localCapability();
                Bytes resp = wire::encodeLoginResponse(p.head, 0x77, r, v2);
                wire::putU16(resp.data() + 2, rawVer);
                net.inject(kClientSid, ch, resp);
            } else if (p.head.opCode == wire::kOpIoCtrlUser && ackControl) {
                net.inject(kClientSid, ch, wire::encodeAckEcho(pkt.data(), wire::kOpIoCtrlUserAck));
            }
        });
    }

    // Logs a client in against the raw server, with the manual clock.
    int loginClient(uint8_t channel = 0) {
        useManualClock();
        rawServer();
        int granted = -1;
        uint32_t service = 0;
        return avClientStart2(kClientSid, "admin", "pw", 3, &service, channel, &granted);
    }

    // A control message as the peer would send it.
    static Bytes ioctrl(uint32_t seq, uint32_t ioType, const std::string &data = {}) {
        return wire::encodeIoCtrl(wire::kOpIoCtrlUser, seq, 1, ioType, data.data(), data.size());
    }

    FakeSession net;
    ManualClock clock;
    std::function<void()> onSleep;
    std::vector<Bytes> received;
    std::mutex rawMtx;
    std::atomic<int> logins{0};
    std::atomic<bool> answerLogin{true};
    uint16_t rawVer = 8; // the raw server's protocol version
    std::atomic<bool> ackControl{true};
};

} // namespace morvik::test
