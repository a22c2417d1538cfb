// Streaming figures of the second-generation interface over two processes
// on loopback through the relay: a camera process runs the second-generation
// server and, once a viewer asks for video, sends a 25 fps, 4 Mbit/s stream
// (a key frame of about 120 KiB every 2 s) and 25 audio frames a second with
// MORVIK2_SendFrameData / SendAudioData; the viewer process connects with
// MORVIK2_ClientConnectByUID and takes frames in its video callback. Per
// congestion mode and seeded loss: frames whole and in order, frames missing,
// frames the server's send task dropped by age (of the missing ones, those
// that waited too long in its prebuffers), video bytes the server dropped,
// latency from the send call to the callback, CPU and peak RSS of
// each side. Then the idle cost of 16 connected canals (send tasks every
// 10 ms, receive threads every 30 ms, nothing to send), per side and per
// thread. The relay runs in a process of its own, so that its keep-alive
// work is not counted as the camera's.
//
//   morvik_bench_m2_stream [--short] [--idle-only] [--seconds N]
#include "bench_bytes.h"
#include "morvik.h"
#include "morvik_test.h"
#include "procstats.h"
#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char *const kUid = "MVKBENCH200000000001";
constexpr uint32_t kIpcamStart = 0x1FF;
constexpr int kFps = 25;

using bench::get32;
using bench::get64;
using bench::nowNs;
using bench::put32;
using bench::put64;

struct Run {
    int mode; // -1: idle canals
    double loss;
    int seconds;
    int canals;
};

void faults(double loss, uint64_t seed) {
    VexoFaultConfig f{};
    f.seed = seed;
    f.tx.loss = loss;
    VEXO_Test_SetFaults(&f);
}

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}
long peakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

std::size_t frameSize(int i, std::mt19937 &rng) {
    return i % 50 == 0 ? 120 * 1024 + rng() % 4096 : 15000 + rng() % 6000;
}

// ---- camera process ----

struct CamState {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> started; // canals whose viewer asked for video
    int loggedIn = 0;
};
CamState g_cam;

int acceptAll(const char *, const char *) {
    return 1;
}
void camStatus(int status, int, int, uint8_t, void *, void *) {
    if (status == 4) {
        std::lock_guard<std::mutex> g(g_cam.m);
        ++g_cam.loggedIn;
        g_cam.cv.notify_all();
    }
}
void camError(int, int, uint8_t, void *, void *) {}
void camIoctrl(uint32_t type, int canal, uint32_t, const char *, int, void *) {
    if (type != kIpcamStart)
        return;
    std::lock_guard<std::mutex> g(g_cam.m);
    g_cam.started.push_back(canal);
    g_cam.cv.notify_all();
}

void stream(const Run &run, int canal) {
    MORVIK2_ServerSetCongestionCtrlMode(canal, run.mode);
    avServSetResendSize(canal, 2048);
    std::mt19937 rng(static_cast<uint32_t>(canal) + 1);
    std::vector<uint8_t> data(130 * 1024, 'v');
    const int frames = run.seconds * kFps;
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const std::size_t n = frameSize(i, rng);
        put32(data.data(), static_cast<uint32_t>(i));
        put32(data.data() + 4, static_cast<uint32_t>(n));
        put64(data.data() + 8, nowNs());
        // Modes 2 and 4 send at once and refuse while the resend store is full.
        while (MORVIK2_SendFrameData(canal, 78, i % 50 == 0, data.data(), static_cast<int>(n)) ==
               AV_ER_EXCEED_MAX_SIZE)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        uint8_t audio[160] = {};
        MORVIK2_SendAudioData(canal, 0x8A, 0, audio, sizeof audio);
        next += std::chrono::milliseconds(1000 / kFps);
        std::this_thread::sleep_until(next);
    }
}

// Bytes the server's ring counts in a u32 field, summed over its slots.
long long ringSum(int canal, int offset) {
    uint8_t block[MORVIK2_STATISTICAL_DATA_SIZE] = {};
    if (MORVIK2_GetStatisticalData(canal, block) != 0)
        return -1;
    long long sum = 0;
    for (int s = 0; s < 10; ++s)
        sum += get32(block + 12 + s * 60 + offset);
    return sum;
}

// ---- what every process reports ----

// A process's CPU seconds over its window, tagged 'c' camera, 'v' viewer,
// 'r' relay; small enough for one atomic pipe write.
struct SideCpu {
    char side;
    double cpu;
};

bool sendCpu(int fd, char side, double cpu) {
    const SideCpu s{side, cpu};
    return write(fd, &s, sizeof s) == static_cast<ssize_t>(sizeof s);
}

// The threads' shares of a core since before, by name, busiest first.
std::string threadReport(const std::map<int, ThreadSample> &before, double wallSeconds) {
    std::vector<ThreadGroup> groups = threadGroups(before, sampleThreads(), wallSeconds, {});
    std::sort(groups.begin(), groups.end(), [](const ThreadGroup &a, const ThreadGroup &b) {
        return a.cpuPercent > b.cpuPercent;
    });
    std::string out;
    for (const ThreadGroup &g : groups) {
        char line[160];
        std::snprintf(line, sizeof line, "\n    %-16s x%-2d %5.2f%% of a core, %6.0f wake-ups/s",
                      g.label.c_str(), g.threads, g.cpuPercent, g.voluntaryPerSecond);
        out += line;
    }
    return out;
}

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- relay process ----

// Serves until every other process has gone; counts its CPU over the same
// window as the others.
int relay(const Run &run, int infoPipe, int windowPipe, int resultPipe) {
    vexolink::test::RelayFixture fixture;
    if (!fixture.ok())
        return 1;
    const unsigned short port = fixture.port();
    const std::string secret = fixture.secretHex();
    char info[2 + 64] = {};
    std::memcpy(info, &port, 2);
    std::memcpy(info + 2, secret.data(), std::min<std::size_t>(secret.size(), 64));
    if (write(infoPipe, info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return 1;
    close(infoPipe);
    double cpu0 = cpuSeconds();
    char c = 0;
    if (run.mode < 0 && read(windowPipe, &c, 1) != 1)
        return 1;
    cpu0 = cpuSeconds();
    if (read(windowPipe, &c, 1) != 1)
        return 1;
    if (!sendCpu(resultPipe, 'r', cpuSeconds() - cpu0))
        return 1;
    // The window pipe ends once the camera and the viewer have both gone.
    while (read(windowPipe, &c, 1) > 0) {
    }
    return 0;
}

// ---- camera process ----

int camera(const Run &run, int windowPipe, int resultPipe) {
    AV_Set_Log_Path(nullptr, 0);
    if (MORVIK2_ServerInitial(32, 1, 0) < 0)
        return 1;
    faults(run.loss, 17);
    if (MORVIK2_ServerStart(kUid, 0, 0, acceptAll, camStatus, camError, camIoctrl) != 0)
        return 1;
    double cpu0 = cpuSeconds();
    std::map<int, ThreadSample> threads0;
    auto wall0 = Clock::now();
    long long dropped = 0;
    int canal = -1;
    char done = 0;
    if (run.mode < 0) {
        // Idle: counted from when every viewer has logged in.
        if (read(windowPipe, &done, 1) != 1)
            return 1;
        cpu0 = cpuSeconds();
        threads0 = sampleThreads();
        wall0 = Clock::now();
    }
    if (run.mode >= 0) {
        {
            std::unique_lock<std::mutex> l(g_cam.m);
            if (!g_cam.cv.wait_for(l, std::chrono::seconds(30),
                                   [] { return !g_cam.started.empty(); }))
                return 1;
            canal = g_cam.started.front();
        }
        stream(run, canal);
        dropped = ringSum(canal, 16);
    }
    // The viewer says when it has seen enough; the canals stay until then.
    if (read(windowPipe, &done, 1) != 1)
        done = 0;
    const double cpu = cpuSeconds() - cpu0;
    uint32_t agedVideo = 0, agedAudio = 0;
    if (run.mode >= 0 && MORVIK_Test_GetAgeDrops(canal, &agedVideo, &agedAudio) != 0)
        return 1;
    if (run.mode >= 0)
        std::printf("  camera: cpu %.2f s (%.2f%% of a core), peak rss %ld KiB, video bytes "
                    "dropped by the server %lld, frames dropped by age: video %u audio %u\n",
                    cpu, 100.0 * cpu / run.seconds, peakRssKiB(), dropped, agedVideo, agedAudio);
    else
        std::printf("  camera: cpu %.3f s (%.2f%% of a core), by thread:%s\n", cpu,
                    100.0 * cpu / run.seconds, threadReport(threads0, secondsSince(wall0)).c_str());
    std::fflush(stdout);
    if (!sendCpu(resultPipe, 'c', cpu))
        return 1;
    MORVIK2_ServerStop();
    return 0;
}

// ---- viewer process ----

struct Viewer {
    std::mutex m;
    std::condition_variable cv;
    int canal = -1;
    bool loggedIn = false;
    bool failed = false;
    long frames = 0, whole = 0;
    long missing = 0;
    long next = 0;
    std::vector<double> latMs;
};

void viewStatus(int status, int, int canal, uint8_t, void *, void *user) {
    auto *v = static_cast<Viewer *>(user);
    std::lock_guard<std::mutex> g(v->m);
    if (status == 2)
        v->canal = canal;
    if (status == 3)
        v->loggedIn = true;
    if (status < 0 && status > -4)
        v->failed = true;
    if (status == -6)
        v->failed = true;
    v->cv.notify_all();
}
void viewError(int, int, uint8_t, void *, void *) {}
void viewVideo(int, int result, char *data, int actual, int expected, char *, int, uint32_t,
               void *user) {
    auto *v = static_cast<Viewer *>(user);
    const uint64_t now = nowNs();
    std::lock_guard<std::mutex> g(v->m);
    ++v->frames;
    if (result > 0 && data && actual >= 16 && actual == expected) {
        const auto *p = reinterpret_cast<const uint8_t *>(data);
        const long seq = get32(p);
        if (get32(p + 4) == static_cast<uint32_t>(actual) && seq >= v->next) {
            v->missing += seq - v->next;
            v->next = seq + 1;
            ++v->whole;
        }
        v->latMs.push_back(static_cast<double>(now - get64(p + 8)) / 1e6);
    }
    v->cv.notify_all();
}
void viewAudio(int, int, char *, int, char *, uint32_t, void *) {}

// Tells the camera and the relay that the window starts ('c') or ends ('x').
bool tell(const int windows[2], char what) {
    return write(windows[0], &what, 1) == 1 && write(windows[1], &what, 1) == 1;
}

int viewer(const Run &run, const int windows[2], int resultPipe) {
    VEXO_Initialize2(0);
    faults(run.loss, 23);
    AV_Set_Log_Path(nullptr, 0);
    avInitialize(run.canals + 1);
    std::vector<Viewer> views(static_cast<size_t>(run.canals));
    for (Viewer &v : views) {
        // The camera may not be logged in yet on a loaded machine.
        const auto until = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(v.m);
                v.failed = false;
            }
            if (MORVIK2_ClientConnectByUID(kUid, "admin", "pw", 10, 0, viewError, viewStatus, &v) !=
                0)
                return 1;
            std::unique_lock<std::mutex> l(v.m);
            v.cv.wait_for(l, std::chrono::seconds(15), [&] { return v.loggedIn || v.failed; });
            if (v.loggedIn)
                break;
            if (Clock::now() > until)
                return 1;
            l.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (run.mode < 0 && !tell(windows, 'c'))
        return 1;
    const double cpu0 = cpuSeconds();
    double cpu = 0;
    if (run.mode >= 0) {
        Viewer &v = views[0];
        MORVIK2_StartRecvFrame(v.canal, 0, viewVideo);
        MORVIK2_StartRecvAudio(v.canal, 0, viewAudio);
        const long want = run.seconds * kFps;
        std::unique_lock<std::mutex> l(v.m);
        v.cv.wait_for(l, std::chrono::seconds(run.seconds + 10), [&] { return v.next >= want; });
        std::vector<double> lat = v.latMs;
        const long whole = v.whole, missing = v.missing + (want - v.next);
        l.unlock();
        cpu = cpuSeconds() - cpu0;
        std::sort(lat.begin(), lat.end());
        auto pct = [&](double p) {
            return lat.empty()
                       ? 0.0
                       : lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * lat.size()))];
        };
        std::printf("mode %d loss %4.1f%%: whole and in order %6.2f%% (%ld/%ld), missing %ld, "
                    "latency ms p50 %.1f p95 %.1f p99 %.1f max %.1f\n",
                    run.mode, run.loss * 100, 100.0 * whole / want, whole, want, missing, pct(0.50),
                    pct(0.95), pct(0.99), lat.empty() ? 0.0 : lat.back());
        std::printf("  viewer: cpu %.2f s (%.2f%% of a core), peak rss %ld KiB\n", cpu,
                    100.0 * cpu / run.seconds, peakRssKiB());
    } else {
        const std::map<int, ThreadSample> threads0 = sampleThreads();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(run.seconds));
        cpu = cpuSeconds() - cpu0;
        std::printf("idle: %d connected canals for %d s\n  viewer: cpu %.3f s (%.2f%% of a core), "
                    "by thread:%s\n",
                    run.canals, run.seconds, cpu, 100.0 * cpu / run.seconds,
                    threadReport(threads0, secondsSince(wall0)).c_str());
    }
    std::fflush(stdout);
    if (!tell(windows, 'x') || !sendCpu(resultPipe, 'v', cpu))
        return 1;
    for (Viewer &v : views)
        MORVIK2_ClientDisconnectAndCloseVEXO(v.canal);
    avDeInitialize();
    VEXO_DeInitialize();
    return 0;
}

// Runs the relay, the camera and the viewer, each in its own process; prints
// the relay's share, and for the idle run the canals' share of a core (camera
// and viewer, the relay apart).
int runPair(const Run &run) {
    int info[2], camWindow[2], relayWindow[2], result[2];
    if (pipe(info) != 0 || pipe(camWindow) != 0 || pipe(relayWindow) != 0 || pipe(result) != 0)
        return 1;
    std::fflush(stdout);
    const pid_t rel = fork();
    if (rel == 0) {
        close(info[0]);
        close(camWindow[0]);
        close(camWindow[1]);
        close(relayWindow[1]);
        close(result[0]);
        _exit(relay(run, info[1], relayWindow[0], result[1]));
    }
    close(info[1]);
    close(relayWindow[0]);
    char relayInfo[2 + 64] = {};
    unsigned short port = 0;
    if (read(info[0], relayInfo, sizeof relayInfo) != static_cast<ssize_t>(sizeof relayInfo))
        return 1;
    close(info[0]);
    std::memcpy(&port, relayInfo, 2);
    // The camera and the viewer find the relay and its secret from these.
    setenv("VEXOLINK_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("VEXOLINK_TEST_SERVICE_SECRET", std::string(relayInfo + 2, 64).c_str(), 1);
    const pid_t cam = fork();
    if (cam == 0) {
        // Keeps the relay's window open until it has stopped its server.
        close(camWindow[1]);
        close(result[0]);
        _exit(camera(run, camWindow[0], result[1]));
    }
    const pid_t view = fork();
    if (view == 0) {
        close(camWindow[0]);
        close(result[0]);
        const int windows[2] = {camWindow[1], relayWindow[1]};
        _exit(viewer(run, windows, result[1]));
    }
    close(result[1]);
    close(camWindow[0]);
    close(camWindow[1]);
    close(relayWindow[1]);
    int a = 0, b = 0, c = 0;
    waitpid(view, &b, 0);
    waitpid(cam, &a, 0);
    auto fine = [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) == 0; };
    bool ok = fine(a) && fine(b);
    if (!ok)
        kill(rel, SIGTERM); // a side died with the relay's window still open
    waitpid(rel, &c, 0);
    ok = ok && fine(c);
    std::map<char, double> cpu;
    SideCpu s{};
    while (read(result[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s))
        cpu[s.side] = s.cpu;
    close(result[0]);
    ok = ok && cpu.size() == 3;
    if (ok && run.mode >= 0)
        std::printf("  relay: cpu %.2f s (%.2f%% of a core)\n", cpu['r'],
                    100.0 * cpu['r'] / run.seconds);
    if (ok && run.mode < 0) {
        std::printf("  relay: cpu %.3f s (%.2f%% of a core), not counted below\n", cpu['r'],
                    100.0 * cpu['r'] / run.seconds);
        std::printf("  canals: camera %.2f%% + viewer %.2f%% = %.2f%% of one core for %d canals "
                    "(goal: under 2%%); with the relay %.2f%%\n",
                    100.0 * cpu['c'] / run.seconds, 100.0 * cpu['v'] / run.seconds,
                    100.0 * (cpu['c'] + cpu['v']) / run.seconds, run.canals,
                    100.0 * (cpu['c'] + cpu['v'] + cpu['r']) / run.seconds);
    }
    std::fflush(stdout);
    if (!ok)
        std::printf("mode %d loss %.1f%%: a side failed\n", run.mode, run.loss * 100);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    bool shortMode = false, idleOnly = false;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short"))
            shortMode = true;
        else if (!std::strcmp(argv[i], "--idle-only"))
            idleOnly = true;
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
    }
    std::vector<Run> runs;
    if (shortMode) {
        runs = {{0, 0.05, 2, 1}, {-1, 0, 1, 4}};
    } else {
        if (!idleOnly)
            for (int mode : {0, 1, 2, 4})
                for (double loss : {0.0, 0.01, 0.05, 0.10})
                    runs.push_back({mode, loss, seconds, 1});
        runs.push_back({-1, 0, seconds, 16});
    }
    int rc = 0;
    for (const Run &r : runs)
        rc |= runPair(r);
    return rc;
}
