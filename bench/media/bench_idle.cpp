// CPU cost of 16 players that are started but receive nothing.
#include "benchsupport.h"
#include "zobaseplayer.h"
#include "zopcmplayer.h"
#include "zoplayerdecoder.h"
#include "zoplayeroutput.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

class IdlePlayer : public ZoBasePlayer {
public:
    // Stops here and not in the base class, because the overrides of this class are out of reach
    // once the base destructor runs.
    ~IdlePlayer() override {
        stop();
        close();
    }
    ZoBasePlayerInput *createInput() override { return new BenchInput; }
    ZoBasePlayerDecoder *createDecoder() override { return new ZoPlayerDecoder; }
    ZoBasePlayerOutput *createOutput() override { return new ZoPlayerOutputDefault; }
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const double seconds = shortMode(argc, argv) ? 2.0 : 10.0;
    const int players = 16;
    std::vector<std::unique_ptr<IdlePlayer>> all;
    for (int i = 0; i < players; ++i) {
        all.emplace_back(new IdlePlayer);
        if (all.back()->open() < 0)
            return 1;
        all.back()->start();
    }
    // The cast holds because createOutput makes this type for each player. Only the first player
    // is asked about the sound device.
    const bool sound =
        !static_cast<ZoPlayerOutputDefault *>(all[0]->output())->pcmPlayer()->isStopped();
    QThread::msleep(1000); // let start-up settle
    const double cpu0 = processCpuSeconds(), wall0 = wallSeconds();
    QThread::msleep(unsigned(seconds * 1000));
    const double cpu = processCpuSeconds() - cpu0, wall = wallSeconds() - wall0;
    const double t0 = wallSeconds();
    // Runs the destructors one after another, so the time covers stopping and closing all 16
    // players in sequence.
    all.clear();
    const double stopTime = wallSeconds() - t0;
    std::printf("idle players: %d (stage threads %d, sound device %s)\n", players, players * 4,
                sound ? "open" : "none");
    // CPU time of the whole process over wall time: 0.1 s of CPU in 10 s gives 1.00%, for all
    // players together.
    std::printf("idle cost: %.2f%% of one core over %.1f s (goal < 2%%)\n", 100.0 * cpu / wall,
                wall);
    std::printf("stopping all players: %.1f ms\n", stopTime * 1000.0);
    return 0;
}
