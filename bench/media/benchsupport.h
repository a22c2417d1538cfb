#pragma once

#include "mutexqueue.h"
#include "zoplayerstages.h"

#include <QString>

#include <atomic>
#include <vector>

// An input that hands out packets loaded beforehand (none for an idle
// player) and sleeps on its queue in between, as a camera input does.
class BenchInput : public ZoBasePlayerInput {
public:
    BenchInput();
    void add(ZoBasePlayerInputPacket *packet);
    void finish();

    int start() override { return 0; }
    void stop() override { finish(); }
    void seek(double) override {}
    double duration() override { return -1.0; }
    int popVideoPacket(ZoBasePlayerInputPacket **out) override;
    int popAudioPacket(ZoBasePlayerInputPacket **out) override;
    int speed() override { return 0; }
    bool isRunning() override { return running.load(); }
    void flush() override { video.clear(); }
    bool waitForPacket(int type, int msec, ZoThread *waiter) override;
    void wakePacketWaiters() override;

private:
    MutexQueue video;
    MutexQueue audio;
    std::atomic<bool> running{true};
};

// CPU seconds used by this process so far (all threads).
double processCpuSeconds();
double wallSeconds();
// Minor page faults of this process so far.
long processPageFaults();
// Runs the command and returns the CPU seconds it used, or -1.
double childCpuSeconds(const std::vector<std::string> &argv);
// True when "--short" is among the arguments.
bool shortMode(int argc, char **argv);
