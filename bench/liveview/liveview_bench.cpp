// liveview_bench [--short] [--seconds S] [--switches N] [--size WxH]
// The preview grid as the program runs it, against 16 simulated cameras in
// this process through a relay on loopback, in a 1120 x 750 window: the GUI
// thread's busy share while 16 tiles play, process CPU, RSS at start, after
// the run and after N switches between two 16-camera groups, the time
// setDeviceGroup blocks and the time until all 16 pictures are shown, 16
// offline tiles polling, and the cost of a drag press and of one receive-rate
// label update on the GUI thread. --short (CI) runs a few seconds.
#include "fleet.h"
#include "relay_fixture.h"
#include "zodevicegroup.h"
#include "zodeviceplayer.h"
#include "zodeviceplayerview.h"
#include "zodeviceplayerviewui.h"
#include "zodevicespreview.h"
#include "zodevicespreviewui.h"
#include "zofileutils.h"
#include "zoloadingview.h"
#include "zoyelmdevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;

namespace {

struct Config {
    int seconds = 120;
    int switches = 50;
    int width = 640, height = 360;
};

double cpuSeconds(bool thread) {
    rusage u{};
    getrusage(thread ? RUSAGE_THREAD : RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The event loop as the program runs it: it sleeps until something happens.
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks pred every 5 ms, sleeping in the event loop in between.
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

std::atomic<int> openFailures{0};

void quiet(QtMsgType type, const QMessageLogContext &, const QString &msg) {
    if (msg.contains(QLatin1String("ZoBasePlayerOpenFailed")))
        ++openFailures;
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

bool allShown(ZoDevicesPreview &grid, int n) {
    for (int i = 0; i < n; ++i) {
        ZoDevicePlayerView *tile = grid.ui()->tiles[i];
        if (!tile->player()->isPlaying() || tile->ui()->loadingView->isLoading())
            return false;
    }
    return true;
}

// The GUI thread's busy share over a window: CPU time of this thread over
// wall time, while it serves the grid.
struct Window {
    double wall0, cpu0, thread0;
    steady_clock::time_point start = steady_clock::now();
    Window() : wall0(0), cpu0(cpuSeconds(false)), thread0(cpuSeconds(true)) {}
    void report(const char *what) {
        const double wall = duration<double>(steady_clock::now() - start).count();
        std::printf("%-38s wall %6.1f s  process CPU %5.1f%%  GUI thread %5.1f%%\n", what, wall,
                    100.0 * (cpuSeconds(false) - cpu0) / wall,
                    100.0 * (cpuSeconds(true) - thread0) / wall);
    }
};

} // namespace

int main(int argc, char **argv) {
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short")) {
            cfg.seconds = 3;
            cfg.switches = 3;
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            cfg.seconds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--switches") && i + 1 < argc) {
            cfg.switches = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            std::sscanf(argv[++i], "%dx%d", &cfg.width, &cfg.height);
        }
    }
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile;
    qputenv("XDG_DATA_HOME", QFile::encodeName(profile.path() + "/data"));
    qputenv("HOME", QFile::encodeName(profile.path()));
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    ZoFileUtils::createInstance();

    vexolink::test::RelayFixture relay;
    if (!relay.ok()) {
        std::fprintf(stderr, "relay did not start\n");
        return 1;
    }
    camsim::Options options;
    options.count = 32; // two groups of 16
    options.commands = false;
    options.server = relay.address();
    options.video.width = cfg.width;
    options.video.height = cfg.height;
    options.video.fps = 25;
    options.video.keyInterval = 25; // a key frame a second: a new tile waits for one
    camsim::Fleet fleet(options);
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "cameras: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<ZoYELMDevice>> cameras;
    for (size_t i = 0; i < fleet.size(); ++i) {
        const auto &c = fleet.camera(i).config();
        auto d = std::make_unique<ZoYELMDevice>();
        d->setUid(QString::fromStdString(c.uid));
        d->setDeviceUid(d->uid());
        d->setPassword(QString::fromStdString(c.password));
        d->setDisplayName(QString::fromStdString(c.name));
        cameras.push_back(std::move(d));
    }
    std::vector<std::thread> connects;
    for (auto &d : cameras)
        connects.emplace_back([&d] { d->init(); });
    for (auto &t : connects)
        t.join();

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
    std::printf("liveview_bench: 16 cameras %dx%d at 25 fps, key frame every 1 s, A-law, window "
                "1120 x 750\n",
                cfg.width, cfg.height);
    const long rssStart = rssKb();
    grid.setDeviceGroup(a.get());
    if (!pumpUntil([&] { return allShown(grid, 16); }, 30000))
        std::printf("not every picture shown within 30 s\n");
    {
        Window w;
        pump(cfg.seconds * 1000);
        w.report("16 tiles playing");
    }
    const long rssAfterRun = rssKb();

    std::vector<double> blocked, shown;
    for (int i = 0; i < cfg.switches; ++i) {
        ZoDeviceGroup *next = (i % 2 == 0) ? b.get() : a.get();
        QElapsedTimer t;
        t.start();
        grid.setDeviceGroup(next);
        blocked.push_back(t.nsecsElapsed() / 1e6);
        pumpUntil([&] { return allShown(grid, 16); }, 10000);
        shown.push_back(t.nsecsElapsed() / 1e6);
    }
    const long rssAfterSwitches = rssKb();
    std::printf("streams that failed to open and were retried 2 s later: %d\n",
                openFailures.load());
    auto pct = [](std::vector<double> v, double p) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
    };
    std::printf("group switch (%d): setDeviceGroup blocks p50 %.0f ms p95 %.0f ms max %.0f ms\n",
                cfg.switches, pct(blocked, 0.5), pct(blocked, 0.95), pct(blocked, 1.0));
    std::printf("group switch (%d): all 16 pictures shown p50 %.0f ms p95 %.0f ms max %.0f ms\n",
                cfg.switches, pct(shown, 0.5), pct(shown, 0.95), pct(shown, 1.0));
    std::printf("RSS start %ld MB, after the run %ld MB, after %d switches %ld MB\n",
                rssStart / 1024, rssAfterRun / 1024, cfg.switches, rssAfterSwitches / 1024);

    // One drag press: the picture of a playing tile through JPEG and back.
    {
        QPixmap picture(48, 27);
        QElapsedTimer t;
        t.start();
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
        for (int i = 0; i < n; ++i)
            ui->setSpeedText(ZoDevicePlayerView::speedText(i * 1024));
        std::printf("speed label update: %.1f us each\n", t.nsecsElapsed() / 1e3 / n);
    }
    grid.setDeviceGroup(nullptr);

    // 16 tiles of cameras that are offline poll every 2 s.
    std::vector<std::unique_ptr<ZoYELMDevice>> offline;
    QVector<ZoDevice *> list;
    for (int i = 0; i < 16; ++i) {
        auto d = std::make_unique<ZoYELMDevice>();
        d->setUid(QStringLiteral("OFFLINE%1").arg(i, 13, 10, QLatin1Char('0')));
        d->setDeviceUid(d->uid());
        list.append(d.get());
        offline.push_back(std::move(d));
    }
    ZoDeviceGroup idle(list);
    idle.layout = ZoDevicesPreviewUI::Layout4x4;
    for (auto &d : cameras)
        d->uninit();
    fleet.stop();
    grid.setDeviceGroup(&idle);
    {
        Window w;
        pump(std::max(3, cfg.seconds / 4) * 1000);
        w.report("16 offline tiles polling");
    }
    grid.setDeviceGroup(nullptr);
    ZoFileUtils::destroyInstance();
    return 0;
}
