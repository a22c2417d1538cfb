// streams_bench [--short] [--matrix] [--players N] [--size WxH] [--seconds S]
//               [--fault fast-clock|ts-jump] [--step ts-jump] [--camsim PATH] [--relay PATH]
//               [--video-file PATH]
// Live players against simulated cameras through a relay on loopback, in
// this process as the program runs them: display latency by the camera's
// monotonic time stamps (camera send to the picture handed to the view),
// time to the first picture, frames sent, shown and dropped, flushes,
// process and per-thread CPU, peak and growing RSS, and the CPU the ffmpeg
// tool needs to decode the same streams. --matrix runs every configuration
// of the goals, each in its own process.
#include "camsim_lines.h"
#include "morvik.h"
#include "zodeviceplayer.h"
#include "zovideoview.h"
#include "zoyelmdevice.h"
#include "zoyelminput.h"
#include "zoyelmutils.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

struct Config {
    int players = 1;
    std::string size = "640x360";
    int seconds = 120;
    std::string fault;
    std::string step; // a fault switched on a third into the window
    std::string camsim = camsimProgram();
    std::string relay = "vexolink-relay";
    std::string videoFile; // the cameras send this file's video instead of drawing
};

uint32_t monoMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

double ticksToSeconds(const std::string &statLine, std::string *comm) {
    const size_t open = statLine.find('('), close = statLine.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return 0;
    if (comm)
        *comm = statLine.substr(open + 1, close - open - 1);
    std::vector<std::string> f;
    size_t at = close + 2;
    while (at < statLine.size()) {
        const size_t sp = statLine.find(' ', at);
        f.push_back(statLine.substr(at, sp - at));
        if (sp == std::string::npos)
            break;
        at = sp + 1;
    }
    if (f.size() < 13)
        return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double processCpu() {
    return ticksToSeconds(readAll("/proc/self/stat"), nullptr);
}

// CPU seconds of a child process so far (0 when it is gone).
double childCpu(int pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() ? 0 : ticksToSeconds(stat, nullptr);
}

// Calls f with the /proc folder of each of this process's threads.
template <typename F> void forEachThread(F f) {
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            f(std::string("/proc/self/task/") + e->d_name);
    closedir(d);
}

// CPU seconds per thread name ("QThread" for unnamed Qt workers).
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> out;
    forEachThread([&](const std::string &task) {
        std::string comm;
        const double s = ticksToSeconds(readAll(task + "/stat"), &comm);
        out[comm] += s;
    });
    return out;
}

// Context switches (voluntary and not) per thread name: each is a wake-up
// or a preemption, what a stage's hand-offs cost beyond its work.
std::map<std::string, long long> threadSwitches() {
    std::map<std::string, long long> out;
    forEachThread([&](const std::string &task) {
        std::ifstream in(task + "/status");
        std::string line, name;
        long long n = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Name:", 0) == 0) {
                const size_t at = line.find_first_not_of(" \t", 5);
                name = at == std::string::npos ? "" : line.substr(at);
            } else if (line.find("ctxt_switches:") != std::string::npos) {
                n += std::atoll(line.c_str() + line.find(':') + 1);
            }
        }
        out[name] += n;
    });
    return out;
}

long statusKb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

int freePort() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// What one player saw, written by its output thread only.
struct PlayerFigures {
    steady_clock::time_point played;
    std::atomic<long long> firstMs{-1};
    std::atomic<bool> measuring{false};
    std::vector<int> latencyMs;
    long long shown = 0;
    double firstPicture = -1, lastPicture = -1;
    uint32_t lastShownAt = 0;
    int maxGapMs = 0;
    FILE *capture = nullptr; // the first player's stream, for the ffmpeg comparison
    double captureUntil = 0;

    static void onEvent(void *user, int code, double a, double) {
        PlayerFigures *f = static_cast<PlayerFigures *>(user);
        if (code != ZoBasePlayerPlayStarted && code != ZoBasePlayerTimeUpdated)
            return;
        const uint32_t now = monoMs();
        if (f->firstMs.load() < 0)
            f->firstMs = duration_cast<milliseconds>(steady_clock::now() - f->played).count();
        if (!f->measuring.load())
            return;
        const uint32_t stamp = uint32_t(int64_t(a * 1000.0 + 0.5));
        f->latencyMs.push_back(int(int32_t(now - stamp)));
        if (f->lastShownAt)
            f->maxGapMs = std::max(f->maxGapMs, int(now - f->lastShownAt));
        f->lastShownAt = now;
        if (f->firstPicture < 0)
            f->firstPicture = a;
        f->lastPicture = a;
        ++f->shown;
    }
    static void onPacket(void *user, ZoBasePlayerInputPacket *p) {
        PlayerFigures *f = static_cast<PlayerFigures *>(user);
        if (!f->capture || p->type != 1 || !p->packet)
            return;
        if (f->captureUntil == 0 && (p->packet->flags & AV_PKT_FLAG_KEY))
            f->captureUntil = p->time + 10.0;
        if (f->captureUntil == 0)
            return;
        if (p->time >= f->captureUntil) {
            fclose(f->capture);
            f->capture = nullptr;
            return;
        }
        fwrite(p->packet->data, 1, size_t(p->packet->size), f->capture);
    }
};

int pct(std::vector<int> &v, double p) {
    if (v.empty())
        return -1;
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

constexpr int kFfmpegRuns = 5;

// CPU seconds ffmpeg needs to decode a file on one thread.
double ffmpegDecodeCpu(const std::string &path) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-threads", "1", "-f", "h264", "-i", path.c_str(),
               "-f", "null", "-", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int runOne(const Config &c, int argc, char **argv) {
    const std::string tag = "streams_bench[" + std::to_string(c.players) + "x" + c.size +
                            (c.fault.empty() ? "" : "," + c.fault) +
                            (c.step.empty() ? "" : ",step " + c.step) + "]";
    const int port = freePort();
    const std::string server = "127.0.0.1:" + std::to_string(port);
    // A service secret of this run: the relay checks registrations with it,
    // the simulated cameras make their device keys from it.
    std::random_device rd;
    char secret[65];
    for (int i = 0; i < 32; ++i)
        snprintf(secret + 2 * i, 3, "%02x", static_cast<unsigned>(rd() & 0xFF));
    setenv("VEXOLINK_SERVICE_SECRET", secret, 1);
    setenv("VEXOLINK_TEST_SERVICE_SECRET", secret, 1);
    // Through the launcher, the relay and the cameras end with this process
    // even when it crashes.
    TestChild relay({STREAMS_BENCH_CHILD, c.relay, "--listen", server});
    std::this_thread::sleep_for(milliseconds(300));
    setenv("VEXOLINK_SERVER", server.c_str(), 1);
    std::vector<std::string> camArgs = {STREAMS_BENCH_CHILD,
                                        c.camsim,
                                        "--count",
                                        std::to_string(c.players),
                                        "--size",
                                        c.size,
                                        "--fps",
                                        "25",
                                        "--audio",
                                        "alaw",
                                        "--server",
                                        server};
    if (c.step.empty())
        camArgs.push_back("--no-commands");
    if (!c.videoFile.empty()) {
        camArgs.push_back("--video-file");
        camArgs.push_back(c.videoFile);
    }
    if (!c.fault.empty()) {
        camArgs.push_back("--fault");
        camArgs.push_back(c.fault);
    }
    TestChild cam(camArgs);
    std::vector<CamsimCameraLine> ids;
    if (!readCameraLines(cam, &ids, 60000) || int(ids.size()) != c.players) {
        std::printf("%s: the simulated cameras did not start\n", tag.c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ZoYELMUtils::initVEXO();
    ZoYELMUtils::initAV(c.players * 2 + 8);
    std::vector<std::unique_ptr<ZoYELMDevice>> devices;
    for (auto &id : ids) {
        auto d = std::make_unique<ZoYELMDevice>();
        d->setUid(QString::fromStdString(id.uid));
        d->setPassword(QString::fromStdString(id.password));
        if (d->init() != 0) {
            std::printf("%s: camera %s did not connect\n", tag.c_str(), id.uid.c_str());
            return 1;
        }
        devices.push_back(std::move(d));
    }
    {
        ZoYELMChannelUse use(devices[0].get());
        std::vector<char> buf(1024);
        char info[16];
        int a = 0, e = 0, i = 0;
        uint32_t n = 0;
        if (use && avRecvFrameData2(use.avIndex(), buf.data(), 1024, &a, &e, info, 16, &i, &n) ==
                       AV_ER_NOT_SUPPORTED) {
            std::printf("%s: the AV library does not receive frames yet; no figures\n",
                        tag.c_str());
            for (auto &d : devices)
                d->uninit();
            return 0;
        }
    }
    QTemporaryDir dir;
    const std::string capturePath = dir.filePath("stream.h264").toStdString();
    std::vector<std::unique_ptr<PlayerFigures>> figures;
    std::vector<std::unique_ptr<ZoVideoView>> views;
    std::vector<std::unique_ptr<ZoDevicePlayer>> players;
    for (auto &d : devices) {
        auto f = std::make_unique<PlayerFigures>();
        auto v = std::make_unique<ZoVideoView>();
        auto p = std::make_unique<ZoDevicePlayer>();
        if (figures.empty())
            f->capture = fopen(capturePath.c_str(), "wb");
        p->setDevice(d.get());
        p->setVideoView(v.get());
        p->setVolume(0.0);
        p->setCallback(f.get(), &PlayerFigures::onEvent);
        f->played = steady_clock::now();
        p->play();
        if (p->input())
            p->input()->setPacketCallback(f.get(), &PlayerFigures::onPacket);
        figures.push_back(std::move(f));
        views.push_back(std::move(v));
        players.push_back(std::move(p));
    }
    // Until every player shows pictures (at most 5 s), then the window.
    const auto warm = steady_clock::now() + seconds(5);
    while (steady_clock::now() < warm &&
           std::any_of(figures.begin(), figures.end(), [](auto &f) { return f->firstMs < 0; }))
        app.processEvents(QEventLoop::AllEvents, 10);
    for (auto &f : figures)
        f->measuring = true;
    const double cpu0 = processCpu();
    const double camCpu0 = childCpu(cam.pid()), relayCpu0 = childCpu(relay.pid());
    const std::map<std::string, double> threads0 = threadCpu();
    const std::map<std::string, long long> switches0 = threadSwitches();
    const auto t0 = steady_clock::now(), end = t0 + seconds(c.seconds);
    long rssQuarter = -1;
    bool stepped = c.step.empty();
    while (steady_clock::now() < end) {
        if (!stepped && steady_clock::now() > t0 + seconds(c.seconds) / 3) {
            cam.write("fault all " + c.step + " on\n");
            stepped = true;
        }
        app.processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(milliseconds(5));
        if (rssQuarter < 0 && steady_clock::now() > t0 + seconds(c.seconds) / 4)
            rssQuarter = statusKb("VmRSS:");
    }
    for (auto &f : figures)
        f->measuring = false;
    const double wall = duration_cast<milliseconds>(steady_clock::now() - t0).count() / 1000.0;
    const double cpu1 = processCpu();
    const double camCpu1 = childCpu(cam.pid()), relayCpu1 = childCpu(relay.pid());
    const std::map<std::string, double> threads1 = threadCpu();
    const std::map<std::string, long long> switches1 = threadSwitches();
    const long rssEnd = statusKb("VmRSS:"), hwm = statusKb("VmHWM:");

    long long videoFlushes = 0, audioFlushes = 0, received = 0, gapDropped = 0;
    for (auto &p : players) {
        if (auto *in = dynamic_cast<ZoYELMInput *>(p->input())) {
            in->setPacketCallback(nullptr, nullptr);
            videoFlushes += in->stats().videoFlushes;
            audioFlushes += in->stats().audioFlushes;
            received += in->stats().videoFrames;
            gapDropped += in->stats().videoDropped;
        }
        p->stopPlay();
    }
    for (auto &d : devices)
        d->uninit();

    std::vector<int> lat;
    long long shown = 0, sent = 0;
    long long firstMax = 0;
    int maxGap = 0;
    for (auto &f : figures) {
        lat.insert(lat.end(), f->latencyMs.begin(), f->latencyMs.end());
        shown += f->shown;
        firstMax = std::max(firstMax, f->firstMs.load());
        maxGap = std::max(maxGap, f->maxGapMs);
        if (f->capture)
            fclose(f->capture);
    }
    // The cameras send 25 frames a second whatever their clocks say.
    sent = (long long)(wall * 25.0 + 0.5) * c.players;
    std::sort(lat.begin(), lat.end());
    std::printf("%s: seconds=%.1f players=%d\n", tag.c_str(), wall, c.players);
    std::printf("%s: display_latency_ms p50=%d p95=%d p99=%d max=%d max_picture_gap_ms=%d\n",
                tag.c_str(), pct(lat, 0.5), pct(lat, 0.95), pct(lat, 0.99),
                lat.empty() ? -1 : lat.back(), maxGap);
    std::printf("%s: first_picture_ms max=%lld\n", tag.c_str(), firstMax);
    std::printf("%s: frames sent=%lld shown=%lld dropped=%lld received=%lld gap_dropped=%lld "
                "video_flushes=%lld audio_flushes=%lld\n",
                tag.c_str(), sent, shown, std::max(0LL, sent - shown), received, gapDropped,
                videoFlushes, audioFlushes);
    const double cpu = cpu1 - cpu0;
    std::printf("%s: process_cpu=%.1f%% of one core (cameras %.1f%%, relay %.1f%%)\n", tag.c_str(),
                100.0 * cpu / wall, 100.0 * (camCpu1 - camCpu0) / wall,
                100.0 * (relayCpu1 - relayCpu0) / wall);
    std::string perThread;
    for (auto &t : threads1) {
        auto it = threads0.find(t.first);
        const double d = t.second - (it == threads0.end() ? 0.0 : it->second);
        if (d >= 0.005 * wall) {
            char b[96];
            std::snprintf(b, sizeof b, " %s=%.1f%%", t.first.c_str(), 100.0 * d / wall);
            perThread += b;
        }
    }
    std::printf("%s: thread_cpu%s\n", tag.c_str(), perThread.c_str());
    std::string perThreadSwitches;
    long long allSwitches = 0;
    for (auto &t : switches1) {
        auto it = switches0.find(t.first);
        const long long d = t.second - (it == switches0.end() ? 0 : it->second);
        allSwitches += std::max(0LL, d);
        if (d > 0) {
            char b[96];
            std::snprintf(b, sizeof b, " %s=%.0f", t.first.c_str(), double(d) / wall);
            perThreadSwitches += b;
        }
    }
    std::printf("%s: context_switches_per_s total=%.0f%s\n", tag.c_str(),
                double(allSwitches) / wall, perThreadSwitches.c_str());
    std::printf("%s: rss_kb peak=%ld quarter=%ld end=%ld growth=%ld\n", tag.c_str(), hwm,
                rssQuarter, rssEnd, rssQuarter < 0 ? 0 : rssEnd - rssQuarter);
    {
        // 10 s of the first player's stream were captured.
        std::ifstream cap(capturePath, std::ios::binary | std::ios::ate);
        std::printf("%s: first_stream_kbit_s=%.0f\n", tag.c_str(),
                    cap ? double(cap.tellg()) * 8 / 10.0 / 1000 : 0.0);
    }
    // One decode of 10 s takes well under a second, so a busy machine sways
    // it a lot: the median of a few decodes is the figure.
    std::vector<double> decodes;
    for (int i = 0; i < kFfmpegRuns; ++i) {
        const double ff = ffmpegDecodeCpu(capturePath);
        if (ff > 0)
            decodes.push_back(ff);
    }
    if (!decodes.empty()) {
        std::sort(decodes.begin(), decodes.end());
        const double ff = decodes[decodes.size() / 2];
        // ffmpeg's CPU for 10 s of one stream, scaled to all players and the window.
        const double need = ff / 10.0 * c.players * wall;
        const double scale = 100.0 / 10.0 * c.players;
        std::printf("%s: ffmpeg_decode_cpu=%.1f%% of one core (median of %d, %.1f%%..%.1f%%)  "
                    "process/ffmpeg=%.2f\n",
                    tag.c_str(), 100.0 * need / wall, int(decodes.size()), decodes.front() * scale,
                    decodes.back() * scale, cpu / need);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Config c;
    bool shortRun = false, matrix = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--short")
            shortRun = true;
        else if (a == "--matrix")
            matrix = true;
        else if (a == "--players")
            c.players = std::max(1, std::min(32, std::atoi(next().c_str())));
        else if (a == "--size")
            c.size = next();
        else if (a == "--seconds")
            c.seconds = std::max(1, std::atoi(next().c_str()));
        else if (a == "--fault")
            c.fault = next();
        else if (a == "--step")
            c.step = next();
        else if (a == "--camsim")
            c.camsim = next();
        else if (a == "--relay")
            c.relay = next();
        else if (a == "--video-file")
            c.videoFile = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!matrix && !shortRun)
        return runOne(c, argc, argv);
    // Each configuration in a process of its own: clean CPU and RSS figures.
    struct Run {
        int players;
        const char *size;
        const char *fault;
        int seconds;
        const char *step;
    };
    const std::vector<Run> full = {
        {1, "640x360", "", 120, ""},           {16, "640x360", "", 120, ""},
        {1, "1920x1080", "", 120, ""},         {16, "1920x1080", "", 120, ""},
        {1, "640x360", "fast-clock", 120, ""}, {1, "640x360", "", 90, "ts-jump"}};
    const std::vector<Run> quick = {{1, "640x360", "", 3, ""}, {4, "640x360", "", 3, ""}};
    int failed = 0;
    for (const Run &r : shortRun ? quick : full) {
        std::vector<std::string> args = {argv[0],
                                         "--players",
                                         std::to_string(r.players),
                                         "--size",
                                         r.size,
                                         "--seconds",
                                         std::to_string(r.seconds),
                                         "--camsim",
                                         c.camsim,
                                         "--relay",
                                         c.relay};
        if (*r.fault) {
            args.push_back("--fault");
            args.push_back(r.fault);
        }
        if (*r.step) {
            args.push_back("--step");
            args.push_back(r.step);
        }
        std::string cmd;
        for (auto &s : args)
            cmd += "'" + s + "' ";
        std::fflush(stdout);
        failed += std::system(cmd.c_str()) != 0;
    }
    return failed ? 1 : 0;
}
