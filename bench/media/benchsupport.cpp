/*
 * Feeds preloaded packets to the player stages and measures what a process costs. Packets pushed
 * by add() wait in a queue until a stage pops them, and a stage that finds none can sleep on the
 * queue for its packet type. Own CPU time and page faults are running totals, so callers subtract
 * two readings, while a child's CPU time is read once, when it exits.
 */
#include "benchsupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

BenchInput::BenchInput() : video(freeInputPacket), audio(freeInputPacket) {}

void BenchInput::add(ZoBasePlayerInputPacket *packet) {
    video.push(packet);
}

void BenchInput::finish() {
    // Cleared before the wake-up, so a woken thread already finds isRunning() false.
    running = false;
    wakePacketWaiters();
}

int BenchInput::popVideoPacket(ZoBasePlayerInputPacket **out) {
    *out = static_cast<ZoBasePlayerInputPacket *>(video.pop());
    return *out ? 0 : -1;
}

int BenchInput::popAudioPacket(ZoBasePlayerInputPacket **out) {
    *out = static_cast<ZoBasePlayerInputPacket *>(audio.pop());
    return *out ? 0 : -1;
}

bool BenchInput::waitForPacket(int type, int msec, ZoThread *waiter) {
    return (type == ZoBasePlayerInputPacket::Audio ? audio : video).waitForData(msec, waiter);
}

void BenchInput::wakePacketWaiters() {
    video.wakeAll();
    audio.wakeAll();
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long processPageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double childCpuSeconds(const std::vector<std::string> &args) {
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::vector<char *> v;
        for (const std::string &a : args)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        execvp(v[0], v.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    int status = 0;
    rusage u{};
    // A command that cannot start, exits non-zero or dies from a signal gives -1.
    if (wait4(pid, &status, 0, &u) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool shortMode(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            return true;
    return false;
}
