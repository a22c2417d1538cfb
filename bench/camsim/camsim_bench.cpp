// camsim_bench [--short] [--cameras N] [--seconds S] [--size WxH] [--program PATH]
// Starts quorral-camsim with N cameras against an in-process relay, one
// client a camera receiving the live stream, and prints the camera process's
// CPU use, the frame rate each client got and the latency by time stamp.
#include "camsim_client.h"
#include "camsim_lines.h"
#include "relay_fixture.h"
#include "zofrminfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include <unistd.h>

using namespace std::chrono;

namespace {

// What one client thread gathers. The thread is its only writer and main reads it after join(), so
// it needs no lock. ok tells that the login worked, even if no frame ever arrives.
struct ClientResult {
    bool ok = false;
    bool notSupported = false;
    long long frames = 0;
    long long bytes = 0;
    long long audio = 0;
    std::vector<int> latencyMs;
};

// User plus system CPU time that a process has used so far. The process name in the line may
// itself contain spaces or a parenthesis, so the split starts after the last closing one. A
// process that is gone, or a line that is too short, gives 0.
double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the name: state is field 3; utime 14 and stime 15.
    std::vector<std::string> f;
    // Skips the parenthesis and the space after it. f[0] is then field 3, which puts fields 14 and
    // 15 at f[11] and f[12].
    size_t at = close + 2;
    while (at < s.size()) {
        size_t sp = s.find(' ', at);
        f.push_back(s.substr(at, sp - at));
        if (sp == std::string::npos)
            break;
        at = sp + 1;
    }
    if (f.size() < 13)
        return 0;
    double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Milliseconds of the monotonic clock, which the processes of one host share, cut to 32 bits. The
// value wraps after about 49.7 days; the unsigned subtraction in runClient() still gives the right
// distance across a wrap.
uint32_t monoMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// One client from connect to deadline. Frames that come before measureFrom are fetched but not
// counted, so the start-up neither piles up in the queue nor enters the figures. A failed connect
// or login leaves *out at its defaults.
void runClient(const std::string &uid, const std::string &password,
               steady_clock::time_point measureFrom, steady_clock::time_point until,
               ClientResult *out) {
    CamsimClient c;
    if (c.connect(uid) < 0 || c.login(password) < 0)
        return;
    c.send(0xFF, zoctrl::zeroPayload(4));
    c.send(zoctrl::IOTYPE_USER_IPCAM_START);
    c.send(zoctrl::IOTYPE_USER_IPCAM_AUDIOSTART);
    out->ok = true;
    std::vector<char> buf(262144);
    char info[16], abuf[1024], ainfo[16];
    while (steady_clock::now() < until) {
        int actual = 0, expected = 0, infoSize = 0;
        uint32_t no = 0;
        int r = avRecvFrameData2(c.index(), buf.data(), static_cast<int>(buf.size()), &actual,
                                 &expected, info, sizeof info, &infoSize, &no);
        // Ends this client at once; main then prints that there are no figures instead of a row of
        // zeros.
        if (r == AV_ER_NOT_SUPPORTED) {
            out->notSupported = true;
            return;
        }
        bool counting = steady_clock::now() >= measureFrom;
        if (r > 0 && counting) {
            ++out->frames;
            out->bytes += r;
            auto fi = zoctrl::AVFrmInfo::decode(reinterpret_cast<uint8_t *>(info), 16);
            // The frame's stamp is taken to be on the same clock: 5000 now and 4960 in the frame
            // give 40 ms.
            out->latencyMs.push_back(static_cast<int>(monoMs() - fi.timestamp));
        }
        // Empties the audio queue after each video attempt. counting adds 1 inside the window and
        // 0 before it.
        while (avCheckAudioBuf(c.index()) > 0) {
            if (avRecvAudioData(c.index(), abuf, sizeof abuf, ainfo, sizeof ainfo, &no) <= 0)
                break;
            out->audio += counting;
        }
        // Waits only when no picture came, so queued frames are drained without a pause. Other
        // receive errors land here too, and the client asks again until the deadline.
        if (r <= 0)
            std::this_thread::sleep_for(milliseconds(5));
    }
}

} // namespace

int main(int argc, char **argv) {
    int cameras = 16, seconds = 20;
    std::string size = "640x360", program = camsimProgram();
    // Arguments apply from left to right, so --cameras 8 after --short gives 8 and before it gives
    // 4. An option whose value is missing falls through to the unknown-argument exit.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--short") {
            cameras = 4;
            seconds = 3;
        } else if (a == "--cameras" && i + 1 < argc) {
            // Held to 1 to 32; text that is no number reads as 0 and becomes 1.
            cameras = std::max(1, std::min(32, std::atoi(argv[++i])));
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--size" && i + 1 < argc) {
            size = argv[++i];
        } else if (a == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    vexolink::test::RelayFixture relay;
    if (!relay.ok()) {
        std::fprintf(stderr, "camsim_bench: relay did not start\n");
        return 1;
    }
    TestChild cam({program, "--count", std::to_string(cameras), "--size", size, "--no-commands"});
    std::vector<CamsimCameraLine> ids;
    readCameraLines(cam, &ids);
    if (static_cast<int>(ids.size()) != cameras) {
        std::fprintf(stderr, "camsim_bench: the cameras did not start\n");
        return 1;
    }
    VEXO_Initialize2(0);
    avInitialize(cameras * 2 + 4);

    auto t0 = steady_clock::now();
    auto measureFrom = t0 + milliseconds(1500); // logins and first key frames
    auto until = measureFrom + std::chrono::seconds(seconds);
    // Sized before the threads start and not changed while they run: each thread holds a pointer
    // to its element, which a reallocation would break.
    std::vector<ClientResult> results(ids.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < ids.size(); ++i)
        clients.emplace_back(runClient, ids[i].uid, ids[i].password, measureFrom, until,
                             &results[i]);
    std::this_thread::sleep_until(measureFrom);
    // Read at the two ends of the window, so the cameras' start and the logins stay out of it. 3 s
    // more CPU over a window of 20 s prints as 15%.
    double cpu0 = cpuSeconds(cam.pid());
    std::this_thread::sleep_until(until);
    double cpu1 = cpuSeconds(cam.pid());
    for (auto &t : clients)
        t.join();

    int ok = 0, unsupported = 0;
    long long frames = 0, bytes = 0, audio = 0;
    // Starts above any real rate. A client that did not log in has 0 frames and so pulls the
    // minimum to 0.
    double minFps = 1e9;
    std::vector<int> lat;
    for (auto &r : results) {
        ok += r.ok;
        unsupported += r.notSupported;
        frames += r.frames;
        bytes += r.bytes;
        audio += r.audio;
        minFps = std::min(minFps, static_cast<double>(r.frames) / seconds);
        lat.insert(lat.end(), r.latencyMs.begin(), r.latencyMs.end());
    }
    std::sort(lat.begin(), lat.end());
    // Needs lat sorted. Of 100 values p 0.5 takes index 50; the clamp keeps p 1.0 inside the list,
    // and an empty list gives -1.
    auto pct = [&](double p) {
        return lat.empty() ? -1
                           : lat[std::min(lat.size() - 1, static_cast<size_t>(p * lat.size()))];
    };
    std::printf("camsim_bench: cameras=%d clients_logged_in=%d seconds=%d size=%s\n", cameras, ok,
                seconds, size.c_str());
    if (unsupported) {
        std::printf("camsim_bench: the AV library does not receive frames yet; no figures\n");
    } else {
        std::printf("camsim_bench: camera_process_cpu=%.1f%% of one core\n",
                    100.0 * (cpu1 - cpu0) / seconds);
        // The averages divide by the number of cameras, including those whose client failed.
        std::printf("camsim_bench: video_fps_per_client avg=%.1f min=%.1f  audio_fps avg=%.1f  "
                    "video_kbit_s_per_client=%.0f\n",
                    static_cast<double>(frames) / seconds / static_cast<double>(ids.size()), minFps,
                    static_cast<double>(audio) / seconds / static_cast<double>(ids.size()),
                    8.0 * static_cast<double>(bytes) / 1000 / seconds /
                        static_cast<double>(ids.size()));
        std::printf("camsim_bench: latency_ms p50=%d p99=%d max=%d\n", pct(0.5), pct(0.99),
                    lat.empty() ? -1 : lat.back());
    }
    avDeInitialize();
    VEXO_DeInitialize();
    // Success means that a login worked for each camera; the figures themselves are not judged.
    return ok == cameras ? 0 : 1;
}
