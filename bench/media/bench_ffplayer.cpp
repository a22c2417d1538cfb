// The standalone file player on a 1080p clip: CPU against the ffmpeg tool
// decoding the same file to nowhere, and the spread of the intervals at
// which pictures are shown against the stream's 40 ms.
#include "benchsupport.h"
#include "zoffplayer.h"
#include "zovideoview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Collects what the player reports during one run. The player's callback writes it and the timer
// in main reads it, so both take the mutex.
struct Shown {
    std::mutex mutex;
    std::vector<double> at; // wall seconds of every picture shown
    bool ended = false;
    // user is the Shown handed to setCallback. Any event other than EventFrame counts as the end
    // of the run.
    static void onEvent(void *user, int event, double, double) {
        Shown *s = static_cast<Shown *>(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        if (event == ZoFFPlayer::EventFrame)
            s->at.push_back(wallSeconds());
        else
            s->ended = true;
    }
};

// Picks the value nearest to rank p * (n - 1), without interpolating; v is a copy, so the caller's
// order survives the sort. With 249 intervals, p = 0.95 gives 0.95 * 248 + 0.5 = 236.1, so index
// 236, and p = 1.0 gives index 248, the maximum. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const bool quick = shortMode(argc, argv);
    const int seconds = quick ? 2 : 10;
    QTemporaryDir dir;
    const std::string clip = dir.filePath("clip1080.mp4").toStdString();
    // Both lavfi sources are endless, so "-t" is what ends the clip. "+faststart" moves the index
    // to the front of the MP4, ahead of the media data.
    const std::vector<std::string> make = {"ffmpeg",
                                           "-v",
                                           "error",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc=size=1920x1080:rate=25",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=frequency=1000:sample_rate=48000",
                                           "-t",
                                           std::to_string(seconds),
                                           "-c:v",
                                           "libx264",
                                           "-preset",
                                           "ultrafast",
                                           "-pix_fmt",
                                           "yuv420p",
                                           "-g",
                                           "25",
                                           "-c:a",
                                           "aac",
                                           "-ac",
                                           "2",
                                           "-movflags",
                                           "+faststart",
                                           clip};
    if (childCpuSeconds(make) < 0) {
        std::fprintf(stderr, "cannot make the clip with the ffmpeg tool\n");
        return 77;
    }
    ZoVideoView view;
    view.resize(960, 540);
    view.show();
    // Qt does not paint a window before it is exposed, so the wait keeps window start-up out of
    // the first run. A timeout is only reported and the runs still take place.
    if (!QTest::qWaitForWindowExposed(&view))
        std::fprintf(stderr, "view not exposed\n");

    // One run drawing into the view, one without a view (the pictures are
    // decoded, cached, paced and dropped), to tell the drawing's share.
    struct Run {
        double cpu, wall;
        // Milliseconds between neighbouring pictures, one entry fewer than there are pictures.
        std::vector<double> gaps;
        size_t pictures;
    };
    // Plays the clip once with a new player and a new Shown. shown is declared before player, so
    // it is destroyed after it and the callback's pointer stays valid for the player's whole life.
    auto run = [&](ZoVideoView *target) {
        Shown shown;
        ZoFFPlayer player;
        player.setVideoView(target);
        player.setCallback(&shown, &Shown::onEvent);
        player.setVolume(0.0f);
        // The clocks start before open(), so opening the file is part of the measured cost.
        const double cpu0 = processCpuSeconds(), wall0 = wallSeconds();
        // An empty result has zero pictures, which makes main return 1 at the end.
        if (player.open(QString::fromStdString(clip)) < 0)
            return Run{0, 0, {}, 0};
        // The event loop draws the pictures; a timer looks for the end.
        QElapsedTimer limit;
        limit.start();
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            std::lock_guard<std::mutex> lock(shown.mutex);
            // The limit keeps a player that never reports its end from blocking the benchmark: 30
            // s for the 10 s clip, 22 s for the 2 s one. quit() makes app.exec() below return.
            if (shown.ended || limit.elapsed() > (seconds + 20) * 1000)
                app.quit();
        });
        check.start(20);
        app.exec();
        // Taken before close(), so closing the player is not measured. The end is noticed by a 20
        // ms timer, which can lengthen the wall time by about that much.
        Run r{processCpuSeconds() - cpu0, wallSeconds() - wall0, {}, shown.at.size()};
        player.close();
        for (size_t i = 1; i < shown.at.size(); ++i)
            r.gaps.push_back(1000.0 * (shown.at[i] - shown.at[i - 1]));
        return r;
    };
    const Run drawn = run(&view);
    const Run bare = run(nullptr);
    const double tool = childCpuSeconds({"ffmpeg", "-v", "error", "-i", clip, "-f", "null", "-"});
    const double tool1 =
        childCpuSeconds({"ffmpeg", "-v", "error", "-threads", "1", "-i", clip, "-f", "null", "-"});

    std::printf("clip: 1920x1080 H.264 + AAC, %d s at 25 fps\n", seconds);
    std::printf("ffmpeg -f null (auto threads): %.3f s CPU; -threads 1: %.3f s CPU\n", tool, tool1);
    for (const Run *r : {&drawn, &bare}) {
        std::printf("file player %s, sound muted: %zu pictures, %.3f s CPU in %.3f s wall",
                    r == &drawn ? "into a 960x540 view" : "without a view", r->pictures, r->cpu,
                    r->wall);
        if (tool > 0)
            std::printf(", %.2f x ffmpeg", r->cpu / tool);
        std::printf(
            "\n  display intervals (stream 40.0 ms): p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
            percentile(r->gaps, 0.5), percentile(r->gaps, 0.95), percentile(r->gaps, 1.0));
    }
    return drawn.pictures == 0 || bare.pictures == 0 ? 1 : 0;
}
