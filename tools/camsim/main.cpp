// quorral-camsim: N simulated cameras on the relay service, for the demo,
// the end-to-end tests and the benchmarks.
#include "fleet.h"
#include "options.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_quit = false;

// Called from the signal thread and the command thread. g_quit is set under the lock so that main
// can't miss the wake-up between its test and its wait.
void requestQuit() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_quit = true;
    g_cv.notify_all();
}

} // namespace

int main(int argc, char **argv) {
    camsim::Options options;
    std::string error;
    bool help = false;
    // Help comes back as a false result too, but goes to stdout with status 0; a bad option gives
    // 2 and a failed start 1.
    if (!camsim::parseOptions(argc, argv, &options, &error, &help)) {
        std::fprintf(help ? stdout : stderr, "%s%s", help ? "" : "quorral-camsim: ", error.c_str());
        if (!help)
            std::fprintf(stderr, "\n(--help lists the options)\n");
        return help ? 0 : 2;
    }

    // Signals are taken by one thread; every other thread has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // The mask has to be set before any thread starts, since threads inherit it. A SIGINT
    // delivered to another thread would otherwise end the process without fleet.stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread([signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        requestQuit();
    }).detach();

    camsim::Fleet fleet(options);
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "quorral-camsim: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < fleet.size(); ++i) {
        const camsim::CameraConfig &c = fleet.camera(i).config();
        std::printf("camera %zu uid=%s password=%s code=%s name=\"%s\"", i + 1, c.uid.c_str(),
                    c.password.c_str(), fleet.deviceCodes()[i].c_str(), c.name.c_str());
        if (options.gen2)
            std::printf(" server=gen2 congestion=%d dasa=%s", options.congestion,
                        options.dasa ? "on" : "off");
        std::printf("\n");
        fleet.log().write(c.uid, "camera",
                          {camsim::JsonLog::num("number", static_cast<long long>(i + 1)),
                           camsim::JsonLog::str("code", fleet.deviceCodes()[i]),
                           camsim::JsonLog::str("name", c.name),
                           camsim::JsonLog::str("faults", fleet.camera(i).faults().describe())});
    }
    // Comes after the camera lines and is flushed, because stdout to a pipe is block-buffered and
    // a program waiting for this line would not see it.
    std::printf("ready %zu\n", fleet.size());
    std::fflush(stdout);

    std::mutex commandMu;
    if (options.commands) {
        // End of input only ends the commands: the cameras keep running.
        std::thread([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
                // Held for the whole command, so that main can't stop the fleet halfway through
                // one.
                std::lock_guard<std::mutex> lock(commandMu);
                bool more = fleet.command(line, std::cout);
                std::cout.flush();
                if (!more) {
                    requestQuit();
                    return;
                }
            }
        }).detach();
    }

    {
        std::unique_lock<std::mutex> lock(g_mu);
        // The predicate also covers a quit requested before main gets here.
        g_cv.wait(lock, [] { return g_quit; });
    }
    // Kept until the process ends: a command in progress finishes first and no later one reaches
    // the stopped fleet. g_mu is already released, so the command thread can call requestQuit
    // while it holds commandMu.
    std::lock_guard<std::mutex> lock(commandMu);
    fleet.stop();
    // _Exit flushes no stdio buffers, so pending output has to go out here.
    std::fflush(stdout);
    // The command reader may still sit in a read of standard input.
    std::_Exit(0);
}
