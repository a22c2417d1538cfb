// Adaptive sending over real sessions through a link slower than the
// stream: the level rises, the sender lowers its bit rate as a camera would
// (halved per level), the backlog clears and the level falls again.
#include "e2e_stream.h"

using namespace morvik::test;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

TEST_F(MorvikStreamE2E, DasaFollowsARateLimitedLink) {
    open(0, 1);
    // Started on its own thread so that the server's start and the client's start are in progress
    // together; srv.get() collects the result.
    auto srv = std::async(std::launch::async,
                          [this] { return avServStart3(device_, nullptr, 10, 0, 0, nullptr); });
    int granted = -1;
    const int client = avClientStart2(client_, "admin", "pw", 10, nullptr, 0, &granted);
    const int server = srv.get();
    ASSERT_GE(client, 0);
    ASSERT_GE(server, 0);
    ASSERT_EQ(avServSetResendSize(server, 1024), 0);
    ASSERT_EQ(avDASASetting(server, 1, 3, 50, 5, 3, 50, 0), 0);

    std::atomic<bool> stop{false};
    auto viewer = std::async(std::launch::async, [&] {
        std::vector<char> buf(262144);
        int frames = 0;
        while (!stop) {
            int actual, expected, infoLen;
            uint32_t index;
            const int n = avRecvFrameData2(client, buf.data(), 262144, &actual, &expected, nullptr,
                                           0, &infoLen, &index);
            if (n > 0)
                ++frames;
            else
                std::this_thread::sleep_for(Ms(2));
        }
        return frames;
    });

    // 4 Mbit/s at level 0 into a 2 Mbit/s link.
    VexoFaultConfig f{};
    f.tx.rateKbps = 2000;
    VEXO_Test_SetFaults(&f);
    const auto t0 = SteadyClock::now();
    auto at = [&] { return std::chrono::duration_cast<Ms>(SteadyClock::now() - t0).count(); };
    // Seeded with level 0 at 0 ms, so back() is valid from the first pass and only changes of
    // level are added.
    std::vector<std::pair<long, int>> trace{{0, 0}};
    // Times in ms since t0, with -1 for not yet seen. They are gated in order: clear needs rose,
    // since the buffer also starts out empty, and fell needs clear.
    long rose = -1, cleaned = -1, clear = -1, fell = -1;
    int peak = 0;
    auto next = SteadyClock::now();
    for (int i = 0; at() < 20000 && fell < 0; ++i) {
        const int level = avDASACheck(server);
        ASSERT_GE(level, 0);
        if (level != trace.back().second)
            trace.emplace_back(at(), level);
        if (level > 0 && rose < 0)
            rose = at();
        peak = std::max(peak, level);
        if (rose >= 0 && clear < 0 && avResendBufUsageRate(server) < 0.1f)
            clear = at();
        // Any level below the peak counts, so 3 falling to 2 ends the loop without a return to 0.
        if (clear >= 0 && level < peak)
            fell = at();
        // 20000 bytes every 40 ms is 4 Mbit/s. Level 1 sends 10000 bytes, just the link's 2
        // Mbit/s, and level 2 sends 5000, or 1 Mbit/s, which leaves room for the backlog to drain.
        std::vector<char> frame(static_cast<std::size_t>(20000 >> level), static_cast<char>(i));
        const int rc =
            avSendFrameData(server, frame.data(), static_cast<int>(frame.size()), nullptr, 0);
        if (rc == AV_ER_DASA_CLEAN_BUFFER) {
            // A clean sets level 4 before the reset that follows.
            if (cleaned < 0)
                cleaned = at();
            if (trace.back().second != 4)
                trace.emplace_back(at(), 4);
            if (rose < 0)
                rose = at();
            ASSERT_EQ(avServResetBuffer(server, 0, 5000), 0);
        } else {
            // A frame refused for size is dropped, not sent again; the next pass goes on with a
            // new one.
            ASSERT_TRUE(rc == 0 || rc == AV_ER_EXCEED_MAX_SIZE) << rc;
        }
        // Advancing a fixed schedule, not sleeping 40 ms from now, keeps the average rate when a
        // pass runs late.
        next += Ms(40);
        std::this_thread::sleep_until(next);
    }
    // The viewer loops until this is set, so it must come before get().
    stop = true;
    const int frames = viewer.get();
    std::printf("dasa: rose %ld ms, clean %ld ms, backlog clear %ld ms, fell %ld ms, peak %d, "
                "frames read %d\ntrace:",
                rose, cleaned, clear, fell, peak, frames);
    for (const auto &[t, level] : trace)
        std::printf(" %ld:%d", t, level);
    std::printf("\n");
    // The clean is printed but not required, as the level may rise and fall without one.
    EXPECT_GE(rose, 0);
    EXPECT_GE(clear, 0);
    EXPECT_GE(fell, 0);
    EXPECT_GT(frames, 0);
    avClientStop(client);
    avServStop(server);
}
