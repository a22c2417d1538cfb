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
    std::string line;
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
    ASSERT_TRUE(poll(
        [&](const std::vector<DasaStep> &t) {
            for (size_t i = 1; i < t.size(); ++i)
                if (t[i].level < t[i - 1].level)
                    return true;
            return false;
        },
        int(limitMs(30000))));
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
    // Falls are one level at a time and a keep time apart; the first, still
    // under the limit, comes with the backlog cleared.
    long long peak = 0;
    bool firstFall = true;
    for (size_t i = 1; i < trace.size(); ++i) {
        peak = std::max(peak, trace[i - 1].backlog);
        if (trace[i].level < trace[i - 1].level && firstFall) {
            firstFall = false;
            EXPECT_LT(trace[i].ms, lifted - limited);
            EXPECT_LE(trace[i].backlog, peak / 10);
        }
    }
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
