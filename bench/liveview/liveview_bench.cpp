// liveview_bench [--short] [--seconds S] [--switches N] [--size WxH] [--soak-minutes M]
//                [--offline-seconds S] [--no-ffmpeg] [--default-arenas]
//                [--camsim PATH] [--relay PATH]
// The preview grid as the program runs it, in a 1120 x 750 window, against
// 32 simulated cameras (two groups of 16) at 25 fps with A-law sound, the
// cameras and the relay in processes of their own so that the figures are
// the program's alone. While 16 tiles play: the GUI thread's time per shown
// picture and its busy share, display latency (the camera's send stamp to
// the picture handed to the view), flushes, process CPU per thread with
// the painting (llvmpipe) apart, against the ffmpeg tool decoding the same
// streams. Then RSS through an optional soak and N switches between the
// two groups (with the allocator's own figures), the time setDeviceGroup
// blocks and until all 16 pictures are shown, the cost of a drag press and
// of a receive-rate label, and 16 offline tiles polling. --short (CI) runs
// a few seconds. The allocator's arenas are bounded as the program bounds
// them; --default-arenas leaves glibc's default, for comparison.
#include "camsim_lines.h"
#include "free_port.h"
#include "guiclock.h"
#include "mallocfigures.h"
#include "procstats.h"
#include "zodevicegroup.h"
#include "zodeviceplayer.h"
#include "zodeviceplayerview.h"
#include "zodeviceplayerviewui.h"
#include "zodevicespreview.h"
#include "zodevicespreviewui.h"
#include "zofileutils.h"
#include "zoloadingview.h"
#include "zomemory.h"
#include "zoyelmdevice.h"
#include "zoyelminput.h"
#include "zoyelmutils.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

// The defaults are those of the full run. --short lowers the seconds, switches and offline seconds
// and leaves the rest as it is.
struct Config {
    int seconds = 120;
    int switches = 50;
    int soakMinutes = 0;
    int offlineSeconds = 30;
    bool ffmpeg = true;
    bool boundArenas = true;
    std::string size = "640x360";
    std::string camsim = camsimProgram();
    std::string relay = "vexolink-relay";
};

// Cut to 32 bits, so it wraps after about 49.7 days. Its user subtracts in 32 bits as well, which
// keeps differences right across the wrap.
uint32_t monoMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// The event loop as the program runs it: it sleeps until something happens.
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests before it waits, so a condition that already holds costs no time. After that it tests
// about every 5 ms, which is also how finely the switch times below are resolved, and the limit
// can be passed by one such step.
template <typename Pred> bool pumpUntil(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        pump(5);
    }
    return true;
}

// Atomic because Qt calls the message handler on whichever thread logs.
std::atomic<int> openFailures{0};

// Counts the failed opens before the type is looked at, so they are counted even as debug
// messages, which are not printed. Other messages go to stderr and keep stdout for the figures.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &msg) {
    if (msg.contains(QLatin1String("ZoBasePlayerOpenFailed")))
        ++openFailures;
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

// True when the first n tiles all play and none still shows its loading view. A playing stream
// alone is not enough, since its first picture may still be on the way. n must not exceed the
// number of tiles.
bool allShown(ZoDevicesPreview &grid, int n) {
    for (int i = 0; i < n; ++i) {
        ZoDevicePlayerView *tile = grid.ui()->tiles[i];
        if (!tile->player()->isPlaying() || tile->ui()->loadingView->isLoading())
            return false;
    }
    return true;
}

// Sorts a copy, so the caller's order stays. Of 4 values p 0.5 takes index 2, and p 1.0 is clamped
// from index 4 to 3, which makes it the maximum. An empty list gives -1, which is how a missing
// figure shows in the output.
template <typename T> T pct(std::vector<T> v, double p) {
    if (v.empty())
        return T(-1);
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Display latency of one tile: the tile reports every picture after the
// first on its output thread right after handing it to the view; the
// player's time is then that picture's stamp, the camera's monotonic clock
// when it sent the frame.
struct TileLatency {
    // Guards ms, which the output thread appends to and main reads.
    std::mutex lock;
    std::vector<int> ms;
    std::atomic<bool> measuring{false};
    ZoDevicePlayerView *tile = nullptr;
    QMetaObject::Connection connection;

    // The lambda is connected without a context object, so it runs directly on the thread that
    // emits. That is needed here: a queued call would come later and could read the time of a
    // newer picture. It captures this, so the object must stay at its address until detach().
    void attach(ZoDevicePlayerView *t) {
        tile = t;
        connection = QObject::connect(t, &ZoDevicePlayerView::updateSpeedLabelSignal,
                                      [this](int, int) { onShown(); });
    }
    void detach() { QObject::disconnect(connection); }
    void onShown() {
        if (!measuring.load())
            return;
        const double stamp = tile->player()->time();
        // No usable picture time, so there is nothing to compare with.
        if (stamp <= 0)
            return;
        // The stamp is in seconds and is rounded to milliseconds before it is cut to 32 bits. With
        // the clock at 12400, a stamp of 12.345 becomes 12345 and gives 55 ms. The signed cast
        // keeps a stamp slightly ahead of the clock a small negative number instead of a huge one.
        const int d = int(int32_t(monoMs() - uint32_t(int64_t(stamp * 1000.0 + 0.5))));
        std::lock_guard<std::mutex> l(lock);
        ms.push_back(d);
    }
};

// Running totals over the tiles. A window's figures are the difference between two of these.
struct InputCounts {
    long long frames = 0, gapDropped = 0, videoFlushes = 0, audioFlushes = 0;
};

InputCounts inputCounts(ZoDevicesPreview &grid) {
    InputCounts c;
    // Adds up the 16 tiles of the grid. A tile without an input, or with one of another type, adds
    // nothing, so the difference of two sums is meaningful only while the tiles keep their inputs.
    for (int i = 0; i < 16; ++i)
        if (auto *in = dynamic_cast<ZoYELMInput *>(grid.ui()->tiles[i]->player()->input())) {
            c.frames += in->stats().videoFrames;
            c.gapDropped += in->stats().videoDropped;
            c.videoFlushes += in->stats().videoFlushes;
            c.audioFlushes += in->stats().audioFlushes;
        }
    return c;
}

// Ten seconds (or the window) of the first tile's video, from a key frame,
// for the ffmpeg tool to decode.
struct StreamCapture {
    // A null file means that the capture is over or could not be opened; until at 0 means that it
    // still waits for a key frame.
    FILE *file = nullptr;
    double seconds = 10;
    double until = 0;
    static void onPacket(void *user, ZoBasePlayerInputPacket *p) {
        auto *c = static_cast<StreamCapture *>(user);
        if (!c->file || p->type != ZoBasePlayerInputPacket::Video || !p->packet)
            return;
        // Decoding has to start at a key frame, so earlier packets are dropped. A key frame at 100
        // s with 10 s to capture sets until to 110, and the first packet at or past 110 closes the
        // file without being written.
        if (c->until == 0 && (p->packet->flags & AV_PKT_FLAG_KEY))
            c->until = p->time + c->seconds;
        if (c->until == 0)
            return;
        if (p->time >= c->until) {
            std::fclose(c->file);
            c->file = nullptr;
            return;
        }
        // The bare packet data without any container, which is why the ffmpeg tool is told the
        // format with -f h264.
        std::fwrite(p->packet->data, 1, size_t(p->packet->size), c->file);
    }
};

// CPU seconds the ffmpeg tool needs to decode a file on one thread.
double ffmpegDecodeCpu(const std::string &path) {
    // A child of its own lets wait4() report the CPU time of this one decode, apart from that of
    // the relay and the cameras.
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-threads", "1", "-f", "h264", "-i", path.c_str(),
               "-f", "null", "-", static_cast<char *>(nullptr));
        // Reached only if the tool could not be started. _exit() leaves without running the
        // parent's exit handlers or flushing its copied output buffers.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    // A failed fork or wait, a death by signal and a non-zero exit all give -1, which the caller
    // leaves out of its median.
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Prints resident memory beside the allocator's figures, so that memory in use can be told from
// memory the allocator merely holds. The values come in kB and are cut to whole MB.
void printMemory(const char *when) {
    const MallocFigures m = mallocFigures();
    std::printf("memory %-28s RSS %5ld MB  malloc: in use %5ld MB, held %5ld MB (mmapped %ld MB) "
                "in %d arenas; %zu threads\n",
                when, statusKb("VmRSS:") / 1024, m.inUseKb / 1024, m.systemKb / 1024,
                m.mmappedKb / 1024, m.arenas, sampleThreads().size());
    // Shows the line at once even when stdout is a pipe, which matters in a soak that prints once
    // a minute.
    std::fflush(stdout);
}

// CPU of the threads between two samples, grouped: the GUI thread, the
// software rasteriser's threads (painting), and the rest by name.
void printThreads(const std::map<int, ThreadSample> &before,
                  const std::map<int, ThreadSample> &after, int guiTid, double wall,
                  double *painting, double *gui) {
    // Keyed by label, so threads that share a name become one entry with their count and their
    // summed CPU seconds.
    std::map<std::string, std::pair<int, double>> groups;
    *painting = *gui = 0;
    // Walks the later sample: a thread that started in between counts from 0, and one that ended
    // in between is missing. A thread at 3.0 s before and 4.5 s after adds 1.5 s.
    for (auto &t : after) {
        auto it = before.find(t.first);
        const double s = t.second.cpuSeconds - (it == before.end() ? 0.0 : it->second.cpuSeconds);
        std::string label = t.second.name;
        if (t.first == guiTid) {
            label = "GUI thread";
            *gui += s;
        } else if (label.rfind("llvmpipe", 0) == 0) {
            label = "llvmpipe-* (painting)";
            *painting += s;
        }
        auto &g = groups[label];
        ++g.first;
        g.second += s;
    }
    std::printf("per thread (%% of one core):");
    // Groups below 0.2% of a core are left out of the print, which is 0.24 s of CPU in a window of
    // 120 s. Their time is still part of the process total that the caller prints.
    for (auto &g : groups)
        if (g.second.second >= 0.002 * wall)
            std::printf("  %s x%d %.1f%%", g.first.c_str(), g.second.first,
                        100.0 * g.second.second / wall);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    Config cfg;
    bool shortRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it. At the end of the line it gives an
        // empty text, which atoi() reads as 0, so a bare --seconds means 1 and a bare --switches
        // means 0.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        // Applies at its place in the line: --seconds 10 after it wins, before it is overwritten
        // with 3.
        if (a == "--short") {
            shortRun = true;
            cfg.seconds = 3;
            cfg.switches = 3;
            cfg.offlineSeconds = 3;
        } else if (a == "--seconds") {
            cfg.seconds = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--switches") {
            cfg.switches = std::max(0, std::atoi(next().c_str()));
        } else if (a == "--size") {
            cfg.size = next();
        } else if (a == "--soak-minutes") {
            cfg.soakMinutes = std::max(0, std::atoi(next().c_str()));
        } else if (a == "--offline-seconds") {
            cfg.offlineSeconds = std::max(1, std::atoi(next().c_str()));
        } else if (a == "--no-ffmpeg") {
            cfg.ffmpeg = false;
        } else if (a == "--default-arenas") {
            cfg.boundArenas = false;
        } else if (a == "--camsim") {
            cfg.camsim = next();
        } else if (a == "--relay") {
            cfg.relay = next();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    // Done before the program starts threads of its own, since glibc creates further arenas as
    // threads allocate.
    if (cfg.boundArenas)
        zoBoundAllocatorArenas();
    // Without a display Qt renders offscreen. A platform chosen by the caller stays, and the
    // choice must stand before the QApplication is built.
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The relay and the cameras in processes of their own, ended with this
    // one however it ends (through the launcher).
    const std::string server = "127.0.0.1:" + std::to_string(freeLoopbackUdpPort());
    std::random_device rd;
    // Room for 32 bytes as 64 hex digits and the final zero. Each snprintf() writes two digits and
    // a zero, which the next one overwrites. The variables are set before the children start,
    // because a child inherits the environment as it is at its start.
    char secret[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(secret + 2 * i, 3, "%02x", static_cast<unsigned>(rd() & 0xFF));
    setenv("VEXOLINK_SERVICE_SECRET", secret, 1);
    setenv("VEXOLINK_TEST_SERVICE_SECRET", secret, 1);
    TestChild relay({LIVEVIEW_BENCH_CHILD, cfg.relay, "--listen", server});
    // Gives the relay time to listen before the cameras come.
    std::this_thread::sleep_for(milliseconds(300));
    setenv("VEXOLINK_SERVER", server.c_str(), 1);
    TestChild cams({LIVEVIEW_BENCH_CHILD, cfg.camsim, "--count", "32", "--size", cfg.size, "--fps",
                    "25", "--keyint", "25", "--audio", "alaw", "--no-commands", "--server",
                    server});
    std::vector<CamsimCameraLine> ids;
    // Exactly 32 are needed, because the two groups below take indexes 0 to 15 and 16 to 31.
    if (!readCameraLines(cams, &ids, 60000) || ids.size() != 32) {
        std::fprintf(stderr, "the simulated cameras did not start\n");
        return 1;
    }

    // A temporary home, so that the run neither reads nor changes the user's own data. The
    // variables are set before the application and ZoFileUtils exist, and the directory, declared
    // first, is removed after the application is gone.
    QTemporaryDir profile;
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile.path() + "/data"));
    qputenv("HOME", QFile::encodeName(profile.path()));
    GuiClockApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    ZoFileUtils::createInstance();
    ZoYELMUtils::initVEXO();
    ZoYELMUtils::initAV(32 * 2 + 8);
    // Taken on the main thread, which runs the event loop; printThreads() finds the GUI thread by
    // it.
    const int guiTid = currentThreadId();

    // Owns the devices. The groups hold plain pointers to them, so the devices are declared before
    // the groups and the grid and outlive both.
    std::vector<std::unique_ptr<ZoYELMDevice>> cameras;
    for (auto &id : ids) {
        auto d = std::make_unique<ZoYELMDevice>();
        d->setUid(QString::fromStdString(id.uid));
        d->setDeviceUid(d->uid());
        d->setPassword(QString::fromStdString(id.password));
        d->setDisplayName(QStringLiteral("Camera %1").arg(id.number));
        cameras.push_back(std::move(d));
    }
    {
        // The 32 devices are set up side by side, one thread for each. The threads refer to
        // elements of cameras, which therefore must not change before the joins.
        std::vector<std::thread> connects;
        for (auto &d : cameras)
            connects.emplace_back([&d] { d->init(); });
        for (auto &t : connects)
            t.join();
    }
    // Lends 16 devices, from first on, to a group in the 4 x 4 layout, so that each tile of the
    // grid gets a camera.
    auto makeGroup = [&](int first) {
        QVector<ZoDevice *> list;
        for (int i = first; i < first + 16; ++i)
            list.append(cameras[size_t(i)].get());
        auto g = std::make_unique<ZoDeviceGroup>(list);
        g->layout = ZoDevicesPreviewUI::Layout4x4;
        return g;
    };
    auto a = makeGroup(0), b = makeGroup(16);

    ZoDevicesPreview grid;
    grid.resize(1120, 750);
    grid.show();
    // Held by pointer because a tile's connection has captured the object's address, which must
    // not move as the vector grows.
    std::vector<std::unique_ptr<TileLatency>> latency;
    for (int i = 0; i < 16; ++i) {
        latency.push_back(std::make_unique<TileLatency>());
        latency.back()->attach(grid.ui()->tiles[i]);
    }
    std::printf("liveview_bench: 16 cameras %s at 25 fps, key frame every 1 s, A-law, window "
                "1120 x 750, cameras and relay in their own processes, allocator arenas %s\n",
                cfg.size.c_str(), cfg.boundArenas ? "bounded" : "glibc's default");
    // Lets the window show and paint once, so that this cost is in the first memory line and not
    // in the growth after it.
    pump(200);
    printMemory("at start");
    grid.setDeviceGroup(a.get());
    // A camera that is late does not end the run; the line tells the reader that the figures may
    // cover fewer than 16 pictures.
    if (!pumpUntil([&] { return allShown(grid, 16); }, 30000))
        std::printf("not every picture shown within 30 s\n");
    printMemory("16 tiles shown");

    // The playing window.
    QTemporaryDir work;
    const std::string capturePath = work.filePath("stream.h264").toStdString();
    StreamCapture capture;
    // The capture is no longer than the playing window. If the file cannot be opened, onPacket()
    // ignores the packets.
    capture.seconds = std::min(10, cfg.seconds);
    capture.file = std::fopen(capturePath.c_str(), "wb");
    if (ZoBasePlayerInput *in = grid.ui()->tiles[0]->player()->input())
        in->setPacketCallback(&capture, &StreamCapture::onPacket);
    // The starting values are all taken before begin(), and their counterparts after end(), so
    // neither the sampling nor the printing falls into the timed events.
    const InputCounts counts0 = inputCounts(grid);
    for (auto &l : latency)
        l->measuring = true;
    const auto threads0 = sampleThreads();
    const double cpu0 = processCpuSeconds(), camCpu0 = processCpuSeconds(cams.pid()),
                 relayCpu0 = processCpuSeconds(relay.pid());
    const auto t0 = steady_clock::now();
    app.begin();
    pump(cfg.seconds * 1000);
    app.end();
    const double wall = duration<double>(steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0, camCpu = processCpuSeconds(cams.pid()) - camCpu0,
                 relayCpu = processCpuSeconds(relay.pid()) - relayCpu0;
    const auto threads1 = sampleThreads();
    for (auto &l : latency)
        l->measuring = false;
    const InputCounts counts1 = inputCounts(grid);
    // The callback is taken away before the file is closed here, since onPacket() writes to it.
    if (ZoBasePlayerInput *in = grid.ui()->tiles[0]->player()->input())
        in->setPacketCallback(nullptr, nullptr);
    if (capture.file) {
        std::fclose(capture.file);
        capture.file = nullptr;
    }

    std::printf("16 tiles playing %.1f s:\n", wall);
    double painting = 0, gui = 0;
    printThreads(threads0, threads1, guiTid, wall, &painting, &gui);
    {
        // A pass is shared out evenly among its pictures: 12 ms for 4 pictures gives four entries
        // of 3 ms, so the percentiles count pictures and not passes. A pass is recorded only if it
        // painted, so the division never meets 0.
        std::vector<double> perFrame;
        std::vector<double> passMs;
        std::vector<int> passPaints;
        for (auto &p : app.passes()) {
            passMs.push_back(p.ms);
            passPaints.push_back(p.paints);
            for (int i = 0; i < p.paints; ++i)
                perFrame.push_back(p.ms / p.paints);
        }
        const long long painted = app.paints();
        // Two views of the same load: CPU time of the thread, and wall time spent inside events.
        // The second also contains time in which an event waits without using the CPU.
        std::printf("GUI thread: busy %.1f%% of a core by CPU, %.1f%% of the time in events; "
                    "%lld pictures painted (%.0f/s)\n",
                    100.0 * gui / wall, 100.0 * app.busyMs() / 1000.0 / wall, painted,
                    double(painted) / wall);
        std::printf("GUI thread per shown picture: p50 %.2f ms p95 %.2f ms (its share of the "
                    "window's repaint), mean %.2f ms CPU; a view's own paint p50 %.2f ms p95 %.2f "
                    "ms\n",
                    pct(perFrame, 0.5), pct(perFrame, 0.95),
                    painted ? 1000.0 * gui / double(painted) : 0.0, pct(app.viewPaintMs(), 0.5),
                    pct(app.viewPaintMs(), 0.95));
        std::printf("window repaint passes: %zu, p50 %.1f ms p95 %.1f ms max %.1f ms, pictures a "
                    "pass p50 %d max %d\n",
                    passMs.size(), pct(passMs, 0.5), pct(passMs, 0.95), pct(passMs, 1.0),
                    pct(passPaints, 0.5), pct(passPaints, 1.0));
    }
    {
        std::vector<int> all;
        for (auto &l : latency) {
            // Still locked although measuring is off, because an onShown() that passed its check
            // before that may be appending.
            std::lock_guard<std::mutex> g(l->lock);
            all.insert(all.end(), l->ms.begin(), l->ms.end());
            l->ms.clear();
        }
        const long long received = counts1.frames - counts0.frames;
        // The number sent is computed and not counted: 120 s at 25 fps from 16 cameras make 48000
        // frames, to set beside those received.
        std::printf("display latency (camera send to displayFrame): p50 %d ms p95 %d ms p99 %d ms "
                    "max %d ms over %zu pictures; frames sent %.0f, received %lld, held back by "
                    "the gap rule %lld; flushes video %lld audio %lld\n",
                    pct(all, 0.5), pct(all, 0.95), pct(all, 0.99), pct(all, 1.0), all.size(),
                    wall * 25.0 * 16, received, counts1.gapDropped - counts0.gapDropped,
                    counts1.videoFlushes - counts0.videoFlushes,
                    counts1.audioFlushes - counts0.audioFlushes);
    }
    // The rest is what remains after painting and the GUI thread, such as receiving, decoding and
    // sound.
    std::printf("process CPU %.1f%% of one core: painting (llvmpipe) %.1f%%, GUI thread %.1f%%, "
                "the rest %.1f%%; cameras %.1f%%, relay %.1f%% (their own processes)\n",
                100.0 * cpu / wall, 100.0 * painting / wall, 100.0 * gui / wall,
                100.0 * (cpu - painting - gui) / wall, 100.0 * camCpu / wall,
                100.0 * relayCpu / wall);
    if (cfg.ffmpeg) {
        std::vector<double> decodes;
        // Takes the median of five decodes to even out the noise of the machine. A run that gave
        // -1 is not kept.
        for (int i = 0; i < (shortRun ? 1 : 5); ++i) {
            const double ff = ffmpegDecodeCpu(capturePath);
            if (ff > 0)
                decodes.push_back(ff);
        }
        if (decodes.empty()) {
            std::printf("ffmpeg: no decode (tool missing or nothing captured)\n");
        } else {
            // CPU for the captured seconds of one stream, scaled to 16 and the window.
            const double need = pct(decodes, 0.5) / capture.seconds * 16 * wall;
            // need is in CPU seconds, like cpu: a median of 0.5 s for 10 s of stream, times 16
            // streams and 120 s, makes 96 s, or 80% of a core. A ratio of 1.3 then means 1.3 times
            // the CPU of the bare decode.
            std::printf("ffmpeg -threads 1 decoding the same 16 streams to null: %.1f%% of one "
                        "core (median of %zu); process/ffmpeg %.2f, without painting %.2f, "
                        "without painting and the GUI thread %.2f (goal 1.3)\n",
                        100.0 * need / wall, decodes.size(), cpu / need, (cpu - painting) / need,
                        (cpu - painting - gui) / need);
        }
    }
    printMemory("after the window");
    std::fflush(stdout);

    // An optional soak: memory each minute while the 16 tiles keep playing.
    for (int m = 1; m <= cfg.soakMinutes; ++m) {
        pump(60 * 1000);
        const std::string when = "after " + std::to_string(m) + " min more";
        printMemory(when.c_str());
    }

    // Both times run from the same start, so shown includes blocked. A switch that does not finish
    // within 10 s stays in the list with about that value.
    std::vector<double> blocked, shown;
    for (int i = 0; i < cfg.switches; ++i) {
        // Group a is on screen when the loop begins, so the first switch goes to b and they
        // alternate from there.
        ZoDeviceGroup *next = (i % 2 == 0) ? b.get() : a.get();
        QElapsedTimer t;
        t.start();
        grid.setDeviceGroup(next);
        blocked.push_back(t.nsecsElapsed() / 1e6);
        pumpUntil([&] { return allShown(grid, 16); }, 10000);
        shown.push_back(t.nsecsElapsed() / 1e6);
        // Memory after the first switch, each tenth and the last: 50 switches give lines at 1, 10,
        // 20, 30, 40 and 50.
        if (i == 0 || i + 1 == cfg.switches || (i + 1) % 10 == 0) {
            const std::string when = "after " + std::to_string(i + 1) + " switches";
            printMemory(when.c_str());
        }
    }
    // Counted since the message handler was installed, so opens that failed in the first group are
    // included.
    std::printf("streams that failed to open and were retried 2 s later: %d\n",
                openFailures.load());
    std::printf("group switch (%d): setDeviceGroup blocks p50 %.0f ms p95 %.0f ms max %.0f ms\n",
                cfg.switches, pct(blocked, 0.5), pct(blocked, 0.95), pct(blocked, 1.0));
    std::printf("group switch (%d): all 16 pictures shown p50 %.0f ms p95 %.0f ms max %.0f ms\n",
                cfg.switches, pct(shown, 0.5), pct(shown, 0.95), pct(shown, 1.0));
    // Where one switch's blocking goes: the 16 tiles stopped one by one
    // (what setDeviceGroup does first), then setDeviceGroup, which has only
    // the new cameras to set and start.
    if (cfg.switches > 0) {
        // Goes on with the alternation, so that this is a real change of cameras: after 50
        // switches a is on screen and b comes next.
        ZoDeviceGroup *next = (cfg.switches % 2 == 0) ? b.get() : a.get();
        std::vector<double> stops;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 16; ++i) {
            QElapsedTimer one;
            one.start();
            grid.ui()->tiles[i]->stop();
            stops.push_back(one.nsecsElapsed() / 1e6);
        }
        const double stopMs = t.nsecsElapsed() / 1e6;
        t.restart();
        grid.setDeviceGroup(next);
        const double startMs = t.nsecsElapsed() / 1e6;
        std::printf("one switch split: 16 tiles stopped in %.0f ms (a tile p50 %.1f ms max %.1f "
                    "ms), then setDeviceGroup %.0f ms\n",
                    stopMs, pct(stops, 0.5), pct(stops, 1.0), startMs);
        // Waits for the pictures again, because the measurement that follows renders the first
        // tile's.
        pumpUntil([&] { return allShown(grid, 16); }, 10000);
    }

    // One drag press: the picture of a playing tile through JPEG and back.
    {
        QPixmap picture(48, 27);
        QElapsedTimer t;
        t.start();
        // The mean of 20 calls, from nanoseconds to milliseconds.
        const int n = 20;
        for (int i = 0; i < n; ++i)
            grid.ui()->tiles[0]->renderPreview(&picture);
        std::printf("drag press (render preview): %.2f ms each\n", t.nsecsElapsed() / 1e6 / n);
    }
    // One receive-rate label update.
    {
        ZoDevicePlayerViewUI *ui = grid.ui()->tiles[0]->ui();
        QElapsedTimer t;
        t.start();
        const int n = 2000;
        // The rate differs at each step, so that the label is not handed the same number again and
        // again.
        for (int i = 0; i < n; ++i)
            ui->setSpeedText(ZoDevicePlayerView::speedText(i * 1024));
        std::printf("speed label update: %.1f us each\n", t.nsecsElapsed() / 1e3 / n);
    }
    // Ends the callbacks into the latency objects first, then takes the cameras off the tiles, and
    // only then shuts the devices down, so that no tile still plays from a device being closed.
    for (auto &l : latency)
        l->detach();
    grid.setDeviceGroup(nullptr);
    for (auto &d : cameras)
        d->uninit();

    // 16 tiles of cameras that are offline poll every 2 s.
    std::vector<std::unique_ptr<ZoYELMDevice>> offline;
    QVector<ZoDevice *> list;
    for (int i = 0; i < 16; ++i) {
        auto d = std::make_unique<ZoYELMDevice>();
        // Pads the number with zeros to 13 digits: the fourth is OFFLINE0000000000003. These
        // devices are never initialised.
        d->setUid(QStringLiteral("OFFLINE%1").arg(i, 13, 10, QLatin1Char('0')));
        d->setDeviceUid(d->uid());
        list.append(d.get());
        offline.push_back(std::move(d));
    }
    ZoDeviceGroup idle(list);
    idle.layout = ZoDevicesPreviewUI::Layout4x4;
    grid.setDeviceGroup(&idle);
    {
        // The same pattern as the playing window: sample, run the event loop, sample again. With
        // no video to draw, what is left is the cost of the polling and of the idle screen.
        const auto s0 = sampleThreads();
        const double c0 = processCpuSeconds();
        const auto i0 = steady_clock::now();
        pump(cfg.offlineSeconds * 1000);
        const double w = duration<double>(steady_clock::now() - i0).count();
        const double c = processCpuSeconds() - c0;
        double p = 0, g = 0;
        printThreads(s0, sampleThreads(), guiTid, w, &p, &g);
        std::printf("16 offline tiles polling %.0f s: process CPU %.1f%%, GUI thread %.1f%%\n", w,
                    100.0 * c / w, 100.0 * g / w);
    }
    // The grid was declared before idle and its devices and so outlives them; it has to let go of
    // the group before they are destroyed.
    grid.setDeviceGroup(nullptr);
    ZoFileUtils::destroyInstance();
    // The figures are printed and not judged, so slow results still exit with 0.
    return 0;
}
