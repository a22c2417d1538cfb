// Adaptive sending on a rate-limited link, both ends in one process over
// the session layer through the relay: a server streams 4 Mbit/s at 25 fps
// (frame size halved per DASA level, as a camera lowers its bit rate), the
// link is limited to 2 Mbit/s until the level has risen and the backlog has
// cleared, then the limit is lifted. Printed: time to the first level change
// and to the first clean, the peak backlog, the time the backlog took to
// clear, the time back to level 0 after the lift, and the level trace.
//
//   morvik_bench_dasa [--short]   (--short: at most 4 s, for CI)
#include "morvik.h"
#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

} // namespace

int main(int argc, char **argv) {
    const bool brief = argc > 1 && std::strcmp(argv[1], "--short") == 0;
    const long capMs = brief ? 4000 : 90000;
    vexolink::test::RelayFixture relay;
    if (!relay.ok())
        return 1;
    VEXO_Test_SetServer(relay.address().c_str());
    if (VEXO_Initialize2(0) != 0)
        return 1;
    AV_Set_Log_Path(nullptr, 0);
    avInitialize(4);
    const std::string uid = "MVKDASA" + std::to_string(getpid() % 100000);
    if (VEXO_Device_Login(uid.c_str(), nullptr, nullptr) != 0)
        return 1;
    int device = -1;
    std::thread acceptor([&] { VEXO_Accept_ByUID(uid.c_str(), &device, 5000, nullptr); });
    const int csid = VEXO_Get_SessionID();
    VEXO_Connect_ByUID_Parallel(uid.c_str(), csid);
    acceptor.join();
    auto srv = std::async(std::launch::async,
                          [&] { return avServStart3(device, nullptr, 10, 0, 0, nullptr); });
    int granted = -1;
    const int client = avClientStart2(csid, "admin", "pw", 10, nullptr, 0, &granted);
    const int server = srv.get();
    if (client < 0 || server < 0) {
        std::fprintf(stderr, "start %d %d\n", client, server);
        return 1;
    }
    avServSetResendSize(server, 1024);
    avDASASetting(server, 1, 3, 50, 5, 3, 50, 0);

    std::atomic<bool> stop{false};
    std::thread viewer([&] {
        std::vector<char> buf(262144);
        while (!stop) {
            int actual, expected, infoLen;
            uint32_t index;
            if (avRecvFrameData2(client, buf.data(), 262144, &actual, &expected, nullptr, 0,
                                 &infoLen, &index) <= 0)
                std::this_thread::sleep_for(Ms(2));
        }
    });

    VexoFaultConfig f{};
    f.tx.rateKbps = 2000;
    VEXO_Test_SetFaults(&f);
    const auto t0 = Clock::now();
    auto at = [&] { return std::chrono::duration_cast<Ms>(Clock::now() - t0).count(); };
    std::vector<std::pair<long, int>> trace{{0, 0}};
    long firstChange = -1, firstClean = -1, cleared = -1, lifted = -1, backToZero = -1;
    float peakBacklog = 0;
    auto next = Clock::now();
    for (int i = 0; at() < capMs && backToZero < 0; ++i) {
        const int level = avDASACheck(server);
        if (level < 0)
            break;
        if (level != trace.back().second) {
            trace.emplace_back(at(), level);
            if (firstChange < 0)
                firstChange = at();
        }
        const float backlog = avResendBufUsageRate(server);
        peakBacklog = std::max(peakBacklog, backlog);
        if (firstChange >= 0 && cleared < 0 && backlog < 0.1f)
            cleared = at();
        if (cleared >= 0 && lifted < 0) {
            VexoFaultConfig none{};
            VEXO_Test_SetFaults(&none);
            lifted = at();
        }
        if (lifted >= 0 && level == 0)
            backToZero = at();
        std::vector<char> frame(static_cast<std::size_t>(20000 >> level), static_cast<char>(i));
        const int rc =
            avSendFrameData(server, frame.data(), static_cast<int>(frame.size()), nullptr, 0);
        if (rc == AV_ER_DASA_CLEAN_BUFFER) {
            if (firstClean < 0)
                firstClean = at();
            if (firstChange < 0)
                firstChange = at();
            if (trace.back().second != 4)
                trace.emplace_back(at(), 4);
            avServResetBuffer(server, 0, 5000);
        }
        next += Ms(40);
        std::this_thread::sleep_until(next);
    }
    stop = true;
    viewer.join();
    std::printf("dasa on a 2 Mbit/s link, 4 Mbit/s stream at level 0 (halved per level)%s\n",
                brief ? " [short run]" : "");
    std::printf("  first level change %ld ms, first clean %ld ms, peak backlog %.0f%% of the "
                "resend buffer, backlog under 10%% at %ld ms\n",
                firstChange, firstClean, peakBacklog * 100, cleared);
    std::printf("  limit lifted at %ld ms, level 0 again at %ld ms (%ld ms after the lift)\n",
                lifted, backToZero, backToZero >= 0 && lifted >= 0 ? backToZero - lifted : -1);
    std::printf("  trace (ms:level):");
    for (const auto &[t, level] : trace)
        std::printf(" %ld:%d", t, level);
    std::printf("\n");
    avClientStop(client);
    avServStop(server);
    avDeInitialize();
    VEXO_DeInitialize();
    return 0;
}
