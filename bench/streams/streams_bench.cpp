// streams_bench [--scenario stream|silent|idle|unmute] [--players N] [--size WxH]
//               [--seconds S] [--rounds R] [--no-ffmpeg] [--synthetic] [--video-file PATH]
//               [--fault NAME] [--step NAME] [--show] [--camsim PATH] [--relay PATH]
//               [--cache DIR] [--short] [--matrix]
// Live players against simulated cameras through a relay on loopback, in
// this process as the program runs them, under the Qt event loop:
//   stream  the cameras send the reference stream (made by the ffmpeg tool);
//           rounds of the players alternate with rounds of as many ffmpeg
//           decodes of the same file: CPU, per-thread CPU and wake-ups,
//           display latency, first picture, frames, flushes, memory;
//   silent  players of cameras that send no frames: what waiting costs;
//   idle    connected cameras and no player;
//   unmute  muted tiles turned up one by one: time to the first sound.
// --short is the CI run (a few seconds); --matrix runs every goal, each in
// a process of its own.
#include "camsim_lines.h"
#include "free_port.h"
#include "morvik.h"
#include "procstats.h"
#include "reference.h"
#include "zodeviceplayer.h"
#include "zopcmplayer.h"
#include "zoplayeroutput.h"
#include "zovideoview.h"
#include "zoyelmdevice.h"
#include "zoyelminput.h"
#include "zoyelmutils.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace std::chrono;

namespace {

struct Config {
    std::string scenario = "stream";
    int players = 1;
    std::string size = "640x360";
    int seconds = 30;
    int rounds = 3;
    bool ffmpeg = true;     // rounds of ffmpeg decodes beside the players' rounds
    bool synthetic = false; // the cameras draw their own picture
    bool show = false;      // the views in a window, drawn
    std::string fault;
    std::string step; // a fault switched on a third into each window
    std::string camsim = camsimProgram();
    std::string relay = "vexolink-relay";
    std::string videoFile; // sent instead of the reference stream
    std::string cacheDir = STREAMS_BENCH_CACHE;
};

// Goals of the figures.
constexpr double kRatioGoal = 1.1;
constexpr double kSilentGoalPercent = 2.0;
constexpr double kIdleGoalPercent = 1.0;
constexpr int kLatencyGoalOneMs = 50, kLatencyGoalManyMs = 80;
constexpr int kFirstPictureGoalMs = 500;
constexpr int kUnmuteGoalMs = 100;

uint32_t monoMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

double secondsSince(steady_clock::time_point t) {
    return double(duration_cast<milliseconds>(steady_clock::now() - t).count()) / 1000.0;
}

// The event loop turns for ms; the benchmark never polls on its own.
void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The event loop turns until done() holds (checked every 20 ms) or ms pass.
template <typename F> bool runEventLoopUntil(F done, int ms) {
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!done()) {
        if (steady_clock::now() >= end)
            return false;
        runEventLoop(20);
    }
    return true;
}

int pct(const std::vector<int> &sorted, double p) {
    if (sorted.empty())
        return -1;
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string range(const std::vector<double> &v, int decimals = 1) {
    if (v.empty())
        return "-";
    char b[64];
    std::snprintf(b, sizeof b, "%.*f..%.*f", decimals, *std::min_element(v.begin(), v.end()),
                  decimals, *std::max_element(v.begin(), v.end()));
    return b;
}

const char *verdict(bool met) {
    return met ? "met" : "MISSED";
}

// What one player saw; written by its output thread only while measuring.
struct PlayerFigures {
    steady_clock::time_point played;
    std::atomic<long long> firstMs{-1};
    std::atomic<bool> measuring{false};
    std::atomic<int> outputThread{0};
    std::vector<int> latencyMs;
    long long shown = 0;
    uint32_t lastShownAt = 0;
    int maxGapMs = 0;
    std::atomic<long long> videoBytes{0};
    // Set before a silent camera sends again: the first video packet then
    // gives the time from its sending to the input's read of it.
    std::atomic<bool> awaitingBack{false};
    std::atomic<int> backMs{-1};

    static void onEvent(void *user, int code, double a, double) {
        PlayerFigures *f = static_cast<PlayerFigures *>(user);
        if (code != ZoBasePlayerPlayStarted && code != ZoBasePlayerTimeUpdated)
            return;
        const uint32_t now = monoMs();
        if (f->firstMs.load() < 0) {
            f->firstMs = duration_cast<milliseconds>(steady_clock::now() - f->played).count();
            f->outputThread = currentThreadId();
        }
        if (!f->measuring.load())
            return;
        const uint32_t stamp = uint32_t(int64_t(a * 1000.0 + 0.5));
        f->latencyMs.push_back(int(int32_t(now - stamp)));
        if (f->lastShownAt)
            f->maxGapMs = std::max(f->maxGapMs, int(now - f->lastShownAt));
        f->lastShownAt = now;
        ++f->shown;
    }
    static void onPacket(void *user, ZoBasePlayerInputPacket *p) {
        PlayerFigures *f = static_cast<PlayerFigures *>(user);
        if (p->type != ZoBasePlayerInputPacket::Video || !p->packet)
            return;
        if (f->measuring.load())
            f->videoBytes += p->packet->size;
        if (f->awaitingBack.exchange(false))
            f->backMs = int(int32_t(monoMs() - uint32_t(int64_t(p->time * 1000.0 + 0.5))));
    }
};

// The relay and the cameras, each in a process of its own started through
// the launcher, so that they end with this process however it ends, and
// the cameras connected as the program connects them.
class Rig {
public:
    ~Rig() {
        for (auto &d : devices)
            d->uninit();
    }

    bool start(const Config &c, const std::string &videoFile, const std::string &tag) {
        const std::string server = "127.0.0.1:" + std::to_string(freeLoopbackUdpPort());
        // A service secret of this run: the relay checks registrations with
        // it, the simulated cameras make their device keys from it.
        std::random_device rd;
        char secret[65];
        for (int i = 0; i < 32; ++i)
            snprintf(secret + 2 * i, 3, "%02x", static_cast<unsigned>(rd() & 0xFF));
        setenv("VEXOLINK_SERVICE_SECRET", secret, 1);
        setenv("VEXOLINK_TEST_SERVICE_SECRET", secret, 1);
        if (!relay.start({STREAMS_BENCH_CHILD, c.relay, "--listen", server})) {
            std::printf("%s: the relay did not start\n", tag.c_str());
            return false;
        }
        runEventLoop(300);
        setenv("VEXOLINK_SERVER", server.c_str(), 1);
        std::vector<std::string> args = {STREAMS_BENCH_CHILD,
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
        // Commands switch faults while the players run.
        if (c.step.empty() && c.scenario != "silent")
            args.push_back("--no-commands");
        if (!videoFile.empty()) {
            args.push_back("--video-file");
            args.push_back(videoFile);
        }
        if (!c.fault.empty()) {
            args.push_back("--fault");
            args.push_back(c.fault);
        }
        std::vector<CamsimCameraLine> ids;
        if (!cameras.start(args) || !readCameraLines(cameras, &ids, 60000) ||
            int(ids.size()) != c.players) {
            std::printf("%s: the simulated cameras did not start\n", tag.c_str());
            return false;
        }
        ZoYELMUtils::initVEXO();
        ZoYELMUtils::initAV(c.players * 2 + 8);
        for (auto &id : ids) {
            auto d = std::make_unique<ZoYELMDevice>();
            d->setUid(QString::fromStdString(id.uid));
            d->setPassword(QString::fromStdString(id.password));
            if (d->init() != 0) {
                std::printf("%s: camera %s did not connect\n", tag.c_str(), id.uid.c_str());
                return false;
            }
            devices.push_back(std::move(d));
        }
        return true;
    }

    // False (said why) when the AV library cannot receive frames yet.
    bool receivesFrames(const std::string &tag) {
        ZoYELMChannelUse use(devices[0].get());
        std::vector<char> buf(1024);
        char info[16];
        int a = 0, e = 0, i = 0;
        uint32_t n = 0;
        if (use && avRecvFrameData2(use.avIndex(), buf.data(), 1024, &a, &e, info, 16, &i, &n) ==
                       AV_ER_NOT_SUPPORTED) {
            std::printf("%s: the AV library does not receive frames yet; no figures\n",
                        tag.c_str());
            return false;
        }
        return true;
    }

    double camerasCpu() { return processCpuSeconds(cameras.pid()); }
    double relayCpu() { return processCpuSeconds(relay.pid()); }

    TestChild relay, cameras;
    std::vector<std::unique_ptr<ZoYELMDevice>> devices;
};

// CPU, per-thread figures and memory of one measured window.
class Window {
public:
    explicit Window(Rig &rig) : rig(rig) {}

    void begin() {
        cpu0 = processCpuSeconds();
        cam0 = rig.camerasCpu();
        relay0 = rig.relayCpu();
        threads0 = sampleThreads();
        t0 = steady_clock::now();
    }
    void end() {
        wall = secondsSince(t0);
        cpuPercent = 100.0 * (processCpuSeconds() - cpu0) / wall;
        camerasPercent = 100.0 * (rig.camerasCpu() - cam0) / wall;
        relayPercent = 100.0 * (rig.relayCpu() - relay0) / wall;
        threads1 = sampleThreads();
    }
    void print(const std::string &tag, const std::map<int, std::string> &labels) const {
        std::printf("%s: process_cpu=%.1f%% of one core over %.1f s (cameras %.1f%%, relay "
                    "%.1f%%)\n",
                    tag.c_str(), cpuPercent, wall, camerasPercent, relayPercent);
        double vol = 0, invol = 0;
        for (const ThreadGroup &g : threadGroups(threads0, threads1, wall, labels)) {
            vol += g.voluntaryPerSecond;
            invol += g.involuntaryPerSecond;
            if (g.cpuPercent < 0.05 && g.voluntaryPerSecond < 1 && g.involuntaryPerSecond < 1)
                continue;
            std::printf("%s: thread %-16s x%-2d cpu=%5.2f%% wakeups/s voluntary=%.0f "
                        "involuntary=%.0f\n",
                        tag.c_str(), g.label.c_str(), g.threads, g.cpuPercent, g.voluntaryPerSecond,
                        g.involuntaryPerSecond);
        }
        std::printf("%s: context_switches_per_s voluntary=%.0f involuntary=%.0f\n", tag.c_str(),
                    vol, invol);
        std::printf("%s: rss_kb now=%ld peak=%ld\n", tag.c_str(), statusKb("VmRSS:"),
                    statusKb("VmHWM:"));
    }

    double wall = 0, cpuPercent = 0, camerasPercent = 0, relayPercent = 0;

private:
    Rig &rig;
    double cpu0 = 0, cam0 = 0, relay0 = 0;
    std::map<int, ThreadSample> threads0, threads1;
    steady_clock::time_point t0;
};

// The players of one round, one per camera, muted as in a group.
class Tiles {
public:
    Tiles(Rig &rig, bool show) {
        if (show) {
            window = std::make_unique<QWidget>();
            window->resize(1920, 1080);
            layout = new QGridLayout(window.get());
            layout->setSpacing(2);
        }
        const int columns = int(std::ceil(std::sqrt(double(rig.devices.size()))));
        for (auto &d : rig.devices) {
            auto f = std::make_unique<PlayerFigures>();
            auto v = std::make_unique<ZoVideoView>();
            auto p = std::make_unique<ZoDevicePlayer>();
            if (layout)
                layout->addWidget(v.get(), int(views.size()) / columns,
                                  int(views.size()) % columns);
            p->setDevice(d.get());
            p->setVideoView(v.get());
            p->setVolume(0.0);
            p->setCallback(f.get(), &PlayerFigures::onEvent);
            figures.push_back(std::move(f));
            views.push_back(std::move(v));
            players.push_back(std::move(p));
        }
        if (window)
            window->show();
    }
    ~Tiles() { stop(); }

    void play() {
        for (size_t i = 0; i < players.size(); ++i) {
            figures[i]->played = steady_clock::now();
            players[i]->play();
            if (players[i]->input())
                players[i]->input()->setPacketCallback(figures[i].get(), &PlayerFigures::onPacket);
        }
    }
    void stop() {
        for (auto &p : players) {
            if (p->input())
                p->input()->setPacketCallback(nullptr, nullptr);
            p->stopPlay();
        }
        players.clear();
        if (layout)
            for (auto &v : views)
                layout->removeWidget(v.get());
        views.clear();
        window.reset();
    }
    bool allShowing() const {
        return std::all_of(figures.begin(), figures.end(),
                           [](const auto &f) { return f->firstMs.load() >= 0; });
    }
    void measure(bool on) {
        for (auto &f : figures)
            f->measuring = on;
    }
    // The output threads by id, so the per-thread report tells them from
    // the other unnamed workers.
    std::map<int, std::string> threadLabels() const {
        std::map<int, std::string> out;
        for (auto &f : figures)
            if (f->outputThread.load())
                out[f->outputThread.load()] = "output-video";
        return out;
    }

    std::vector<std::unique_ptr<PlayerFigures>> figures;
    std::vector<std::unique_ptr<ZoDevicePlayer>> players;

private:
    std::unique_ptr<QWidget> window;
    QGridLayout *layout = nullptr;
    std::vector<std::unique_ptr<ZoVideoView>> views;
};

struct RoundResult {
    double cpuPercent = -1;
    int p95 = -1;
    long long firstMax = -1;
};

// One round of the players: until every one shows pictures (at most 5 s),
// then the measured window.
RoundResult playersRound(const Config &c, Rig &rig, const std::string &tag) {
    Tiles tiles(rig, c.show);
    tiles.play();
    runEventLoopUntil([&] { return tiles.allShowing(); }, 5000);
    tiles.measure(true);
    Window w(rig);
    w.begin();
    if (!c.step.empty()) {
        runEventLoop(c.seconds * 1000 / 3);
        rig.cameras.write("fault all " + c.step + " on\n");
        runEventLoop(c.seconds * 1000 - c.seconds * 1000 / 3);
    } else {
        runEventLoop(c.seconds * 1000);
    }
    tiles.measure(false);
    w.end();

    long long videoFlushes = 0, audioFlushes = 0, received = 0, gapDropped = 0;
    for (auto &p : tiles.players)
        if (auto *in = qobject_cast<ZoYELMInput *>(p->input())) {
            videoFlushes += in->stats().videoFlushes;
            audioFlushes += in->stats().audioFlushes;
            received += in->stats().videoFrames;
            gapDropped += in->stats().videoDropped;
        }
    const std::map<int, std::string> labels = tiles.threadLabels();
    tiles.stop();
    if (!c.step.empty())
        rig.cameras.write("fault all " + c.step + " off\n");

    std::vector<int> lat;
    long long shown = 0, firstMax = 0, notShowing = 0;
    int maxGap = 0;
    for (auto &f : tiles.figures) {
        lat.insert(lat.end(), f->latencyMs.begin(), f->latencyMs.end());
        shown += f->shown;
        if (f->firstMs.load() < 0)
            ++notShowing;
        firstMax = std::max(firstMax, f->firstMs.load());
        maxGap = std::max(maxGap, f->maxGapMs);
    }
    std::sort(lat.begin(), lat.end());
    // The cameras send 25 frames a second whatever their clocks say.
    const long long sent = (long long)(w.wall * 25.0 + 0.5) * c.players;
    std::printf("%s: display_latency_ms p50=%d p95=%d p99=%d max=%d max_picture_gap_ms=%d\n",
                tag.c_str(), pct(lat, 0.5), pct(lat, 0.95), pct(lat, 0.99),
                lat.empty() ? -1 : lat.back(), maxGap);
    std::printf("%s: first_picture_ms max=%lld players_without_picture=%lld\n", tag.c_str(),
                firstMax, notShowing);
    std::printf("%s: frames sent=%lld shown=%lld dropped=%lld received=%lld gap_dropped=%lld "
                "video_flushes=%lld audio_flushes=%lld\n",
                tag.c_str(), sent, shown, std::max(0LL, sent - shown), received, gapDropped,
                videoFlushes, audioFlushes);
    std::printf("%s: first_stream_kbit_s=%.0f\n", tag.c_str(),
                double(tiles.figures[0]->videoBytes.load()) * 8 / w.wall / 1000);
    w.print(tag, labels);
    RoundResult r;
    r.cpuPercent = w.cpuPercent;
    r.p95 = pct(lat, 0.95);
    r.firstMax = notShowing ? -1 : firstMax;
    return r;
}

int streamScenario(const Config &c, Rig &rig, const std::string &tag,
                   const std::string &videoFile) {
    std::vector<double> program, ffmpeg;
    int p95 = -1;
    long long first = 0;
    for (int r = 1; r <= c.rounds; ++r) {
        const std::string rt = tag + " round " + std::to_string(r);
        const RoundResult res = playersRound(c, rig, rt + " program");
        program.push_back(res.cpuPercent);
        p95 = std::max(p95, res.p95);
        first = res.firstMax < 0 || first < 0 ? -1 : std::max(first, res.firstMax);
        if (c.ffmpeg && !videoFile.empty()) {
            const double ff = ffmpegDecodeRound(STREAMS_BENCH_CHILD, videoFile, c.players,
                                                c.seconds, runEventLoop);
            if (ff < 0)
                std::printf("%s ffmpeg: a decode failed\n", rt.c_str());
            else
                ffmpeg.push_back(ff);
            std::printf("%s ffmpeg: %d x ffmpeg -threads 1 -re decodes cpu=%.1f%% of one core\n",
                        rt.c_str(), c.players, ff);
        }
    }
    std::printf("%s: program cpu median=%.1f%% range=%s over %d rounds\n", tag.c_str(),
                median(program), range(program).c_str(), int(program.size()));
    if (!ffmpeg.empty()) {
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(program.size(), ffmpeg.size()); ++i)
            ratios.push_back(program[i] / ffmpeg[i]);
        const double ratio = median(program) / median(ffmpeg);
        std::printf("%s: ffmpeg cpu median=%.1f%% range=%s; program/ffmpeg=%.3f (rounds %s) "
                    "goal<=%.2f %s\n",
                    tag.c_str(), median(ffmpeg), range(ffmpeg).c_str(), ratio,
                    range(ratios, 2).c_str(), kRatioGoal, verdict(ratio <= kRatioGoal));
    }
    // A camera clock that is off carries its error into the stamp-based latency.
    if (!c.fault.empty() || !c.step.empty())
        return 0;
    const int latencyGoal = c.players == 1 ? kLatencyGoalOneMs : kLatencyGoalManyMs;
    std::printf("%s: latency p95 worst round=%d ms goal<%d %s; first picture max=%lld ms "
                "goal<%d %s\n",
                tag.c_str(), p95, latencyGoal, verdict(p95 >= 0 && p95 < latencyGoal), first,
                kFirstPictureGoalMs, verdict(first >= 0 && first < kFirstPictureGoalMs));
    return 0;
}

// The cameras send again after their silence: how late each input reads
// the first frame (from the camera's send stamp), which its slow polling
// must not hold back for long.
void printFirstFramesBack(Tiles &tiles, Rig &rig, const std::string &tag) {
    for (auto &f : tiles.figures)
        f->awaitingBack = true;
    rig.cameras.write("fault all no-stream off\n");
    runEventLoopUntil(
        [&] {
            return std::all_of(tiles.figures.begin(), tiles.figures.end(),
                               [](const auto &f) { return f->backMs.load() >= 0; });
        },
        3000);
    std::vector<int> ms;
    for (auto &f : tiles.figures)
        if (f->backMs.load() >= 0)
            ms.push_back(f->backMs.load());
    std::sort(ms.begin(), ms.end());
    std::printf("%s: first frame after the silence read %d..%d ms after its sending, p50 %d "
                "(%zu of %zu tiles)\n",
                tag.c_str(), ms.empty() ? -1 : ms.front(), ms.empty() ? -1 : ms.back(),
                pct(ms, 0.5), ms.size(), tiles.figures.size());
}

// Players whose cameras showed pictures and then stopped sending, or
// connected cameras without a player.
int waitingScenario(const Config &c, Rig &rig, const std::string &tag, bool withPlayers) {
    std::unique_ptr<Tiles> tiles;
    if (withPlayers) {
        tiles = std::make_unique<Tiles>(rig, c.show);
        tiles->play();
        if (!runEventLoopUntil([&] { return tiles->allShowing(); }, 5000))
            std::printf("%s: not every player showed a picture\n", tag.c_str());
        rig.cameras.write("fault all no-stream on\n");
    }
    // Past the inputs' back-off, which starts a second without a frame.
    runEventLoop(3000);
    Window w(rig);
    w.begin();
    runEventLoop(c.seconds * 1000);
    w.end();
    w.print(tag, {});
    const double goal = withPlayers ? kSilentGoalPercent : kIdleGoalPercent;
    std::printf("%s: %d %s cost %.2f%% of one core goal<%.0f%% %s\n", tag.c_str(), c.players,
                withPlayers ? "players of cameras that stopped sending"
                            : "connected cameras, no player,",
                w.cpuPercent, goal, verdict(w.cpuPercent < goal));
    if (withPlayers)
        printFirstFramesBack(*tiles, rig, tag);
    return 0;
}

// Each tile in turn, muted and its sound device idle, is turned up: the time
// to the first sound handed to its device.
int unmuteScenario(const Config &c, Rig &rig, const std::string &tag) {
    Tiles tiles(rig, c.show);
    tiles.play();
    runEventLoopUntil([&] { return tiles.allShowing(); }, 5000);
    // Sound settles in its first fraction of a second (the input reads it
    // once a few frames wait); a user turns a tile up later than that.
    runEventLoop(2000);
    std::vector<int> ms;
    int noSound = 0;
    for (size_t i = 0; i < tiles.players.size(); ++i) {
        ZoDevicePlayer &p = *tiles.players[i];
        auto *out = qobject_cast<ZoPlayerOutputDefault *>(p.output());
        ZoPcmPlayer *pcm = out ? out->pcmPlayer() : nullptr;
        if (!pcm)
            continue;
        // A device plays on for a while after the last sound; it must be
        // idle, or the first sound would not show.
        if (!runEventLoopUntil([&] { return !pcm->isDeviceActive(); }, 5000))
            continue;
        const auto t0 = steady_clock::now();
        std::atomic<long long> heard{-1}, opened{-1};
        ZoBasePlayerDecoder *dec = p.decoder();
        const bool wasOpen = dec && dec->audioCodecContext();
        // The audio decoder opens at the first sound it is given (once a
        // tile): where the time goes before the device gets it.
        std::thread probe([&] {
            while (steady_clock::now() < t0 + seconds(2)) {
                const long long now = duration_cast<milliseconds>(steady_clock::now() - t0).count();
                if (opened.load() < 0 && dec && dec->audioCodecContext())
                    opened = now;
                if (pcm->isDeviceActive()) {
                    heard = now;
                    return;
                }
                std::this_thread::sleep_for(microseconds(500));
            }
        });
        p.setVolume(1.0);
        runEventLoopUntil([&] { return heard.load() >= 0; }, 2100);
        probe.join();
        p.setVolume(0.0);
        if (heard.load() < 0)
            ++noSound;
        else
            ms.push_back(int(heard.load()));
        std::printf("%s: tile %zu unmute_to_sound_ms=%lld audio_decoder_opened_ms=%s\n",
                    tag.c_str(), i + 1, heard.load(),
                    wasOpen ? "before" : std::to_string(opened.load()).c_str());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: unmute_to_sound_ms p50=%d max=%d of %zu tiles, %d without sound goal<%d "
                "%s\n",
                tag.c_str(), pct(ms, 0.5), ms.empty() ? -1 : ms.back(), ms.size(), noSound,
                kUnmuteGoalMs, verdict(!ms.empty() && noSound == 0 && ms.back() < kUnmuteGoalMs));
    if (noSound)
        std::printf("%s: no sound reached a device for %d tiles (no sound server?)\n", tag.c_str(),
                    noSound);
    return 0;
}

int runOne(const Config &c) {
    const std::string tag = "streams_bench[" + c.scenario + " " + std::to_string(c.players) + "x" +
                            c.size + (c.fault.empty() ? "" : "," + c.fault) +
                            (c.step.empty() ? "" : ",step " + c.step) + "]";
    int width = 0, height = 0;
    if (std::sscanf(c.size.c_str(), "%dx%d", &width, &height) != 2 || width < 16 || height < 16) {
        std::printf("%s: bad size\n", tag.c_str());
        return 2;
    }
    // The reference stream unless a file is given or the camera draws; the
    // ffmpeg part is left out, said why, when the tool cannot make it.
    std::string videoFile = c.videoFile;
    bool ffmpeg = c.ffmpeg && c.scenario == "stream";
    if (videoFile.empty() && !c.synthetic && c.scenario != "idle") {
        const std::string missing = ffmpegToolMissing();
        std::string error;
        if (missing.empty())
            videoFile = referenceFile(c.cacheDir, referenceFor(width, height), &error);
        if (videoFile.empty()) {
            std::printf("%s: %s: the cameras send their own picture, no ffmpeg figure\n",
                        tag.c_str(), missing.empty() ? error.c_str() : missing.c_str());
            ffmpeg = false;
        }
    }
    if (!videoFile.empty())
        std::printf("%s: the cameras send %s\n", tag.c_str(), videoFile.c_str());
    Rig rig;
    if (!rig.start(c, videoFile, tag))
        return 1;
    if (c.scenario != "idle" && !rig.receivesFrames(tag))
        return 0;
    Config run = c;
    run.ffmpeg = ffmpeg;
    if (c.scenario == "stream")
        return streamScenario(run, rig, tag, videoFile);
    if (c.scenario == "silent" || c.scenario == "idle")
        return waitingScenario(run, rig, tag, c.scenario == "silent");
    return unmuteScenario(run, rig, tag);
}

// A run of this program with other arguments; its output goes on ours.
int runChild(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    // Line by line, so that a crash keeps what was printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Config c;
    bool matrix = false, shortRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--short")
            shortRun = true;
        else if (a == "--matrix")
            matrix = true;
        else if (a == "--scenario")
            c.scenario = next();
        else if (a == "--players")
            c.players = std::max(1, std::min(32, std::atoi(next().c_str())));
        else if (a == "--size")
            c.size = next();
        else if (a == "--seconds")
            c.seconds = std::max(1, std::atoi(next().c_str()));
        else if (a == "--rounds")
            c.rounds = std::max(1, std::min(9, std::atoi(next().c_str())));
        else if (a == "--no-ffmpeg")
            c.ffmpeg = false;
        else if (a == "--synthetic")
            c.synthetic = true;
        else if (a == "--show")
            c.show = true;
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
        else if (a == "--cache")
            c.cacheDir = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    const std::vector<std::string> scenarios = {"stream", "silent", "idle", "unmute"};
    if (std::find(scenarios.begin(), scenarios.end(), c.scenario) == scenarios.end()) {
        std::fprintf(stderr, "unknown scenario %s\n", c.scenario.c_str());
        return 2;
    }
    if (matrix) {
        // Each in a process of its own: clean CPU and memory figures.
        const std::vector<std::vector<std::string>> runs = {
            {"--scenario", "stream", "--players", "16", "--size", "640x360"},
            {"--scenario", "stream", "--players", "16", "--size", "1920x1080"},
            {"--scenario", "stream", "--players", "1", "--size", "640x360", "--rounds", "1"},
            {"--scenario", "silent", "--players", "16"},
            {"--scenario", "idle", "--players", "16"},
            {"--scenario", "unmute", "--players", "16"},
            {"--scenario", "stream", "--players", "1", "--rounds", "1", "--no-ffmpeg", "--fault",
             "fast-clock"},
            {"--scenario", "stream", "--players", "1", "--rounds", "1", "--no-ffmpeg", "--step",
             "ts-jump"}};
        int failed = 0;
        for (const auto &r : runs) {
            std::vector<std::string> args = {argv[0],    "--seconds", std::to_string(c.seconds),
                                             "--camsim", c.camsim,    "--relay",
                                             c.relay,    "--cache",   c.cacheDir};
            args.insert(args.end(), r.begin(), r.end());
            failed += runChild(args) != 0;
        }
        return failed ? 1 : 0;
    }
    if (shortRun) {
        c.scenario = "stream";
        c.players = 2;
        c.size = "640x360";
        c.seconds = 3;
        c.rounds = 1;
    }
    qputenv("QT_QPA_PLATFORM", c.show ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    int rc = 0;
    QTimer::singleShot(0, [&] {
        rc = runOne(c);
        app.exit(rc);
    });
    app.exec();
    return rc;
}
