// Streaming figures of the AV channel over two processes on loopback through
// the session layer: a camera process sends a 25 fps, 4 Mbit/s stream (a key
// frame of about 120 KiB every 2 s) plus 25 audio frames a second on each
// channel, a viewer process reads them as the program does. Printed per run:
// frames delivered whole, latency from avSendFrameData to avRecvFrameData2,
// CPU seconds and peak RSS of each side. --delay adds a fixed delay to
// every packet each side writes (20 gives a 40 ms round trip).
//
//   morvik_bench_stream [--short] [--seconds N] [--delay MS]
#include "bench_bytes.h"
#include "morvik.h"
#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using bench::get32;
using bench::get64;
using bench::nowNs;
using bench::put32;
using bench::put64;

// One benchmark run. The loss is a fraction of packets, so 0.05 prints as 5.0%, and each channel
// sends seconds * 25 video frames.
struct Run {
    int channels;
    double loss;
    int seconds;
};

int delayMs = 0; // each way, on both sides' writes (--delay)

// Acts on the calling process, so each side calls it after the fork. Only the tx settings are
// filled in, so each side's faults fall on what it sends, and the two sides pass different seeds.
void faults(double loss, uint64_t seed) {
    VexoFaultConfig f{};
    f.seed = seed;
    f.tx.loss = loss;
    f.tx.delayMs = delayMs;
    VEXO_Test_SetFaults(&f);
}

// RUSAGE_SELF adds up all threads, finished ones included, so both sides call this after joining
// their workers. On Linux ru_maxrss is in KiB.
void usage(double &cpu, long &rssKiB) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec / 1e6;
    rssKiB = ru.ru_maxrss;
}

// Every 50th frame is a key frame, one per 2 s at 25 fps. About 125,000 bytes for it plus 49
// frames averaging 18,000 make roughly 1,007,000 bytes in 2 s, or 4 Mbit/s. The largest result,
// 126,975 bytes, must fit the camera's 130 KiB buffer.
std::size_t frameSize(int i, std::mt19937 &rng) {
    return i % 50 == 0 ? 120 * 1024 + rng() % 4096 : 15000 + rng() % 6000;
}

int camera(const Run &run, int portPipe) {
    vexolink::test::RelayFixture relay;
    if (!relay.ok())
        return 1;
    const unsigned short port = relay.port();
    // The viewer blocks on this pipe, so it can't try to connect before the relay has a port. If
    // the camera exits earlier, the viewer reads end of file and fails too.
    if (write(portPipe, &port, sizeof port) != sizeof port)
        return 1;
    close(portPipe);
    VEXO_Initialize2(0);
    faults(run.loss, 17);
    AV_Set_Log_Path(nullptr, 0);
    avInitialize(run.channels);
    const char *uid = "MVKBENCH0000000001";
    if (VEXO_Device_Login(uid, nullptr, nullptr) != 0)
        return 1;
    std::vector<std::thread> threads;
    for (int c = 0; c < run.channels; ++c) {
        int sid = -1;
        if (VEXO_Accept_ByUID(uid, &sid, 10000, nullptr) != 0)
            return 1;
        // The session id is copied because the loop variable is gone before the thread ends; run
        // outlives the joins below.
        threads.emplace_back([sid, &run] {
            int granted = 0;
            const int av = avServStart3(sid, nullptr, 20, 0, 0, &granted);
            if (av < 0)
                return;
            avServSetResendSize(av, 2048);
            std::mt19937 rng(static_cast<uint32_t>(sid) + 1);
            std::vector<char> data(130 * 1024, 'v');
            const int frames = run.seconds * 25;
            // Deadlines move on by 40 ms from the previous deadline, not from the current time. A
            // slow send therefore doesn't lower the frame rate: after a stall the loop sends
            // without sleeping until it has caught up.
            auto next = Clock::now();
            for (int i = 0; i < frames; ++i) {
                uint8_t info[16] = {};
                // The viewer relies on this layout: frame number at bytes 4 to 7, send time at
                // bytes 8 to 15. Byte 2 marks a key frame.
                put32(info + 4, static_cast<uint32_t>(i));
                info[2] = i % 50 == 0;
                const std::size_t n = frameSize(i, rng);
                // Stamped once, before the retry loop, so time spent waiting for room in the
                // resend store counts as latency.
                put64(info + 8, nowNs());
                // Only a full store is retried, with the same frame. Any other result moves on to
                // the next frame.
                while (avSendFrameData(av, data.data(), static_cast<int>(n), info, 16) ==
                       AV_ER_EXCEED_MAX_SIZE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                char audio[160] = {};
                avSendAudioData(av, audio, sizeof audio, info, 16);
                next += std::chrono::milliseconds(40);
                std::this_thread::sleep_until(next);
            }
            // Let the viewer finish its resends before the channel goes.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            avServStop(av);
        });
    }
    for (auto &t : threads)
        t.join();
    double cpu;
    long rss;
    usage(cpu, rss);
    // CPU time of the whole process is set against the stream length, so start-up and the closing
    // 2 s wait are included. For example, 1.6 s over a 10 s run with 16 channels prints 1.00%.
    std::printf("  camera: cpu %.2f s (%.2f%% of a core per channel), peak rss %ld KiB\n", cpu,
                100.0 * cpu / run.seconds / run.channels, rss);
    // The child leaves through _exit, which doesn't flush stdio, so the figures would be lost
    // without this.
    std::fflush(stdout);
    avDeInitialize();
    VEXO_DeInitialize();
    return 0;
}

// Connects the sessions one after another, then reads each channel in its own thread. The threads
// gather latencies locally and merge them under the mutex at the end, so they don't contend while
// measuring.
int viewer(const Run &run, int portPipe) {
    unsigned short port = 0;
    if (read(portPipe, &port, sizeof port) != sizeof port)
        return 1;
    VEXO_Test_SetServer(("127.0.0.1:" + std::to_string(port)).c_str());
    VEXO_Initialize2(0);
    faults(run.loss, 23);
    AV_Set_Log_Path(nullptr, 0);
    avInitialize(run.channels);
    const char *uid = "MVKBENCH0000000001";
    std::mutex m;
    std::vector<double> latMs;
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < run.channels; ++c) {
        // The camera process may not have logged in yet on a loaded machine.
        const auto loginBy = Clock::now() + std::chrono::seconds(10);
        int sid = VEXO_Get_SessionID();
        int r;
        // Only an offline device is retried, and each attempt closes its session id and takes a
        // fresh one. Success is the call returning that same id.
        while ((r = VEXO_Connect_ByUID_Parallel(uid, sid)) == VEXO_ER_DEVICE_OFFLINE &&
               Clock::now() < loginBy) {
            VEXO_Session_Close(sid);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sid = VEXO_Get_SessionID();
        }
        if (r != sid)
            return 1;
        threads.emplace_back([sid, &run, &m, &latMs, &whole] {
            int granted = 0;
            const int av = avClientStart2(sid, "admin", "pw", 10, nullptr, 0, &granted);
            if (av < 0)
                return;
            std::vector<char> buf(262144);
            std::vector<double> lat;
            uint32_t nextFrame = 0;
            const int frames = run.seconds * 25;
            // Without the deadline, a channel whose last frames never arrive would wait forever,
            // since nextFrame would not reach the total.
            const auto until = Clock::now() + std::chrono::seconds(run.seconds + 4);
            while (static_cast<int>(nextFrame) < frames && Clock::now() < until) {
                int actual, expected, infoLen;
                uint32_t index;
                uint8_t info[16];
                const int n =
                    avRecvFrameData2(av, buf.data(), 262144, &actual, &expected,
                                     reinterpret_cast<char *>(info), 16, &infoLen, &index);
                if (n > 0) {
                    const uint32_t f = get32(info + 4);
                    // A frame counts as whole only if it is the one expected. If 7 is reported
                    // lost, nextFrame becomes 8 and the arrival of 8 counts; if 9 arrives while 7
                    // is expected, it isn't counted and 10 is expected next. Its latency is
                    // recorded either way.
                    if (f == nextFrame)
                        ++whole;
                    nextFrame = f + 1;
                    lat.push_back(static_cast<double>(nowNs() - get64(info + 8)) / 1e6);
                } else if (n == AV_ER_INCOMPLETE_FRAME || n == AV_ER_LOSED_THIS_FRAME) {
                    ++nextFrame;
                } else if (n == AV_ER_DATA_NOREADY) {
                    // Audio is read only when no video is ready, at most one frame per pass, and
                    // only to keep its backlog near four. The 2 ms sleep limits how finely latency
                    // is measured.
                    if (avCheckAudioBuf(av) > 4) {
                        char a[1024], ai[16];
                        uint32_t ax;
                        avRecvAudioData(av, a, sizeof a, ai, 16, &ax);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                } else {
                    break;
                }
            }
            avClientStop(av);
            std::lock_guard<std::mutex> g(m);
            latMs.insert(latMs.end(), lat.begin(), lat.end());
        });
    }
    for (auto &t : threads)
        t.join();
    std::sort(latMs.begin(), latMs.end());
    // Picks the sample at index p * size of the sorted list, without interpolation: with 250
    // samples, p50 is index 125. The clamp keeps p = 1 inside the list.
    auto pct = [&](double p) {
        return latMs.empty()
                   ? 0.0
                   : latMs[std::min(latMs.size() - 1, static_cast<std::size_t>(p * latMs.size()))];
    };
    double cpu;
    long rss;
    usage(cpu, rss);
    // The planned number of frames, not a count from the camera: 10 s on 16 channels gives 4000.
    // Frames that never arrive thus lower the percentage.
    const int sent = run.seconds * 25 * run.channels;
    std::printf("channels %2d delay %d ms loss %4.1f%%: whole %6.2f%% (%d/%d), latency ms p50 %.1f "
                "p95 %.1f "
                "p99 %.1f max %.1f\n",
                run.channels, delayMs, run.loss * 100, 100.0 * whole / sent, whole.load(), sent,
                pct(0.50), pct(0.95), pct(0.99), latMs.empty() ? 0.0 : latMs.back());
    std::printf("  viewer: cpu %.2f s (%.2f%% of a core per channel), peak rss %ld KiB\n", cpu,
                100.0 * cpu / run.seconds / run.channels, rss);
    std::fflush(stdout);
    avDeInitialize();
    VEXO_DeInitialize();
    return 0;
}

// Forks before any library is initialised, so each side sets up its own state and its CPU and
// memory are measured apart.
int runPair(const Run &run) {
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    const pid_t cam = fork();
    if (cam == 0) {
        close(fds[0]);
        _exit(camera(run, fds[1]));
    }
    const pid_t view = fork();
    if (view == 0) {
        close(fds[1]);
        _exit(viewer(run, fds[0]));
    }
    // The parent must drop its write end as well, or the viewer would never see end of file after
    // a camera failure.
    close(fds[0]);
    close(fds[1]);
    int a = 0, b = 0;
    waitpid(view, &b, 0);
    waitpid(cam, &a, 0);
    // A side killed by a signal fails the run as well as one returning non-zero.
    return (WIFEXITED(a) && WEXITSTATUS(a) == 0 && WIFEXITED(b) && WEXITSTATUS(b) == 0) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    bool shortMode = false;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short"))
            shortMode = true;
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--delay") && i + 1 < argc)
            delayMs = std::atoi(argv[++i]);
    }
    std::vector<Run> runs;
    if (shortMode) {
        // Short mode ignores --seconds, but --delay still applies because the children inherit the
        // global.
        runs = {{1, 0.0, 2}, {1, 0.05, 2}};
    } else {
        for (int ch : {1, 16})
            for (double loss : {0.0, 0.01, 0.05, 0.10})
                runs.push_back({ch, loss, seconds});
    }
    int rc = 0;
    // A failed run doesn't stop the later ones; it only makes the final exit code non-zero.
    for (const Run &r : runs)
        rc |= runPair(r);
    return rc;
}
