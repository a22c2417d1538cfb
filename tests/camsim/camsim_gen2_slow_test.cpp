// A minute of streaming in every congestion mode at once, at 5% loss.
#include "gen2_streams.h"

#include <cstdio>
#include <functional>

TEST(CamsimGen2Slow, EveryModeDeliversEveryFrameForAMinute) {
    gen2test::streamEveryMode({0, 1, 2, 4}, 60, 0.05);
}

namespace {

struct DasaStep {
    long long ms, level, kbps, backlog;
};

// The camera's level reports, with times from the moment given.
std::vector<DasaStep> dasaTrace(const gen2test::Gen2Camera &cam, long long fromMs) {
    std::vector<DasaStep> out;
    for (const std::string &l : cam.events("dasa"))
        out.push_back({gen2test::Gen2Camera::field(l, "mono_ms") - fromMs,
                       gen2test::Gen2Camera::field(l, "level"),
                       gen2test::Gen2Camera::field(l, "kbps"),
                       gen2test::Gen2Camera::field(l, "backlog")});
    return out;
}

long long monoNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// A bottleneck below the stream: the level rises and the camera lowers its
// rate; with the bottleneck gone the backlog clears and the level steps back
// to 0, one level a keep time (5 s) at most.
TEST(CamsimGen2Slow, AdaptiveSendingFollowsARateLimit) {
    using namespace gen2test;
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    Gen2Camera cam;
    ASSERT_TRUE(cam.start(1, 0, {"--dasa", "--size", "640x360"}));
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    ASSERT_GE(avInitialize(4), 0);
    Gen2Viewer v;
    ASSERT_EQ(v.connect(cam.uid, cam.password), 0);
    ASSERT_TRUE(v.waitLoggedIn(int(limitMs(20000))));
    ASSERT_EQ(v.startStreams(), 0);
    ASSERT_TRUE(v.waitFrames(50, int(limitMs(10000))));

    auto poll = [&](const std::function<bool(const std::vector<DasaStep> &)> &done, int ms) {
        const long long until = monoNowMs() + ms;
        while (monoNowMs() < until) {
            if (done(dasaTrace(cam, 0)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const long long limited = monoNowMs();
    ASSERT_TRUE(cam.child.write("rate 250\n"));
    ASSERT_EQ(cam.child.waitLine("ok", 5000), "ok");
    // Level 0 sends about 480 kbit/s of video, level 2 about 120.
    ASSERT_TRUE(poll(
        [&](const std::vector<DasaStep> &t) {
            return std::any_of(t.begin(), t.end(), [](const DasaStep &s) { return s.level >= 2; });
        },
        int(limitMs(30000))));
    ASSERT_TRUE(poll([&](const std::vector<DasaStep> &) { return !cam.events("bitrate").empty(); },
                     int(limitMs(10000))));
    // Still under the limit, the lower rate clears the backlog and the level
    // steps down after the keep time.
    auto clearedFall = [](const std::vector<DasaStep> &t) {
        long long peak = 0;
        for (size_t i = 1; i < t.size(); ++i) {
            peak = std::max(peak, t[i - 1].backlog);
            if (t[i].level < t[i - 1].level && t[i].backlog <= peak / 10)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(poll(clearedFall, int(limitMs(40000))));
    const long long lifted = monoNowMs();
    ASSERT_TRUE(cam.child.write("rate 0\n"));
    ASSERT_EQ(cam.child.waitLine("ok", 5000), "ok");
    ASSERT_TRUE(poll(
        [&](const std::vector<DasaStep> &t) {
            return !t.empty() && t.back().ms > lifted && t.back().level == 0;
        },
        int(limitMs(60000))));

    const std::vector<DasaStep> trace = dasaTrace(cam, limited);
    std::printf("limit at 0 ms, lifted at %lld ms\n", lifted - limited);
    for (const DasaStep &s : trace)
        std::printf("  %6lld ms level %lld (%lld kbit/s) backlog %lld bytes\n", s.ms, s.level,
                    s.kbps, s.backlog);
    for (const std::string &b : cam.events("bitrate"))
        std::printf("  %6lld ms rate of level %lld: %lld kbit/s\n",
                    Gen2Camera::field(b, "mono_ms") - limited, Gen2Camera::field(b, "level"),
                    Gen2Camera::field(b, "kbps"));
    // Falls are one level at a time and a keep time apart.
    for (size_t i = 1; i < trace.size(); ++i)
        if (trace[i].level < trace[i - 1].level) {
            EXPECT_EQ(trace[i].level, trace[i - 1].level - 1);
            EXPECT_GE(trace[i].ms - trace[i - 1].ms, 4900);
        }
    // The rate went down under the limit and came back with level 0.
    const std::vector<std::string> rates = cam.events("bitrate");
    EXPECT_LT(Gen2Camera::field(rates.front(), "kbps"), trace.back().kbps);
    EXPECT_LT(trace.back().backlog, 256 * 1024);
    EXPECT_TRUE(poll(
        [&](const std::vector<DasaStep> &) {
            const auto r = cam.events("bitrate");
            return Gen2Camera::field(r.back(), "level") == 0;
        },
        int(limitMs(5000))));
    v.close();
    avDeInitialize();
    VEXO_DeInitialize();
}

namespace {

std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string lineHex(const std::string &line, const std::string &key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

// The camera's own server ring and its copy of the viewer's ring.
bool cameraRings(gen2test::Gen2Camera &cam, std::vector<uint8_t> *server,
                 std::vector<uint8_t> *client) {
    if (!cam.child.write("stats\n"))
        return false;
    const std::string line = cam.child.waitLine("stats ", 5000);
    cam.child.waitLine("end", 5000);
    *server = fromHex(lineHex(line, "server"));
    *client = fromHex(lineHex(line, "client"));
    return server->size() == MORVIK2_STATISTICAL_DATA_SIZE &&
           client->size() == MORVIK2_STATISTICAL_CLIENT_DATA_SIZE;
}

// Every slot the copy holds closed that the owner still holds is the same,
// byte for byte; returns how many were compared.
int sameClosedSlots(const std::vector<uint8_t> &copy, const std::vector<uint8_t> &own,
                    size_t slotSize) {
    auto u16 = [](const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8; };
    auto u32 = [](const std::vector<uint8_t> &b, size_t at) {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    const int copyCurrent = u16(copy, 2), ownCurrent = u16(own, 2);
    int compared = 0;
    for (int i = 0; i < 10; ++i) {
        const size_t c = 12 + i * slotSize;
        if (i == copyCurrent || u32(copy, c) == 0)
            continue;
        for (int j = 0; j < 10; ++j) {
            const size_t o = 12 + j * slotSize;
            if (j == ownCurrent || u32(own, o) != u32(copy, c))
                continue;
            EXPECT_TRUE(std::equal(copy.begin() + c, copy.begin() + c + slotSize, own.begin() + o))
                << "slot " << i << " of the copy, " << j << " of the owner";
            ++compared;
        }
    }
    return compared;
}

} // namespace

// The tasks exchange the rings every 10 s: after half a minute of streaming,
// each end's copy of the other's ring holds what the other counted.
TEST(CamsimGen2Slow, EachEndsCopyOfTheOtherRingMatchesWhatItCounted) {
    using namespace gen2test;
    vexolink::test::RelayFixture relay;
    ASSERT_TRUE(relay.ok());
    Gen2Camera cam;
    ASSERT_TRUE(cam.start(1, 0));
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    ASSERT_GE(avInitialize(4), 0);
    Gen2Viewer v;
    ASSERT_EQ(v.connect(cam.uid, cam.password), 0);
    ASSERT_TRUE(v.waitLoggedIn(int(limitMs(20000))));
    ASSERT_EQ(v.startStreams(), 0);
    ASSERT_TRUE(v.waitFrames(30 * 25, int(limitMs(45000))));
    const int canal = v.canal();

    // The viewer's copy of the camera's ring, just after an exchange.
    std::vector<uint8_t> first(MORVIK2_STATISTICAL_DATA_SIZE), copy(first.size());
    ASSERT_EQ(MORVIK2_GetStatisticalData(canal, first.data()), 0);
    const long long until = monoNowMs() + limitMs(15000);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(MORVIK2_GetStatisticalData(canal, copy.data()), 0);
    } while (copy == first && monoNowMs() < until);
    ASSERT_NE(copy, first) << "no statistics block came in 15 s";
    std::vector<uint8_t> camServer, camClient;
    ASSERT_TRUE(cameraRings(cam, &camServer, &camClient));
    EXPECT_GE(sameClosedSlots(copy, camServer, 60), 5);

    // The camera's copy of the viewer's ring, just after an exchange.
    std::vector<uint8_t> s0, c0 = camClient, own(MORVIK2_STATISTICAL_CLIENT_DATA_SIZE);
    const long long until2 = monoNowMs() + limitMs(15000);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(cameraRings(cam, &s0, &camClient));
    } while (camClient == c0 && monoNowMs() < until2);
    ASSERT_EQ(MORVIK2_GetStatisticalClientData(canal, own.data()), 0);
    ASSERT_NE(camClient, c0) << "no statistics block came in 15 s";
    EXPECT_GE(sameClosedSlots(camClient, own, 64), 5);
    v.close();
    avDeInitialize();
    VEXO_DeInitialize();
}
