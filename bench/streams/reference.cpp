/*
 * Runs the ffmpeg tool as a child process, both to make cached test streams and to measure what
 * plain decodes of them cost. The probe and the encode block in run() until the child ends, while
 * a decode round starts its children together through spawn() and reaps them itself, because it
 * needs their CPU usage and must keep the caller's event loop turning. Nothing is shared between
 * calls except the cache folder, where a finished file is found again by its name.
 */
#include "reference.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

extern char **environ;

namespace {

// Gives the child's pid, which the caller must reap, or -1. The program is looked up on PATH
// unless its name holds a slash. quiet drops the child's stdout and stderr; otherwise they go
// where this process writes.
pid_t spawn(const std::vector<std::string> &argv, bool quiet) {
    // These pointers borrow the strings of argv, which outlive the spawn call.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a child cannot take keystrokes from the terminal or wait for
    // them.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// Exit code of the program, -1 when it did not start or run to its end.
int run(const std::vector<std::string> &argv, bool quiet) {
    const pid_t pid = spawn(argv, quiet);
    int status = 0;
    // A child ended by a signal has no exit code and counts as not run.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// An empty file counts as missing, so it is encoded anew.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace

std::string ffmpegToolMissing() {
    // A tool that cannot be started gives -1 here, which also differs from 0.
    if (run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-version"}, true) != 0)
        return "the ffmpeg tool is not installed";
    // An encode of one small picture tells whether libx264 is there.
    if (run({"ffmpeg", "-hide_banner", "-loglevel", "quiet", "-nostdin", "-f", "lavfi", "-i",
             "testsrc2=size=64x64:rate=25", "-frames:v", "1", "-c:v", "libx264", "-f", "null", "-"},
            true) != 0)
        return "the ffmpeg tool has no libx264 encoder";
    return {};
}

ReferenceStream referenceFor(int width, int height) {
    ReferenceStream s;
    s.width = width;
    s.height = height;
    // Areas are compared, not sides: 360x640 still gets 1000, while 1280x720 (921600 pixels
    // against 230400) gets 4000.
    s.kbitPerSecond = width * height > 640 * 360 ? 4000 : 1000;
    return s;
}

std::string referenceFile(const std::string &cacheDir, const ReferenceStream &s,
                          std::string *error) {
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    const std::string rate = std::to_string(s.kbitPerSecond) + "k";
    // The name is the whole cache key, for example testsrc2-640x360-1000k-25fps-g50.mp4. An
    // encoder setting changed below without a change here would leave old files in use.
    const std::string path = cacheDir + "/testsrc2-" + size + "-" + rate + "-25fps-g50.mp4";
    if (exists(path))
        return path;
    std::error_code ec;
    std::filesystem::create_directories(cacheDir, ec);
    if (ec) {
        *error = "cannot make " + cacheDir;
        return {};
    }
    // Written beside and renamed: a run that stops half-way, or one next
    // to it, never finds half a file.
    const std::string part = path + ".part" + std::to_string(getpid()) + ".mp4";
    // Two seconds' worth of the rate: 1000 kbit/s gives 2000k.
    const std::string bufsize = std::to_string(s.kbitPerSecond * 2) + "k";
    std::fprintf(stdout, "streams_bench: encoding the reference stream %s once\n", path.c_str());
    const int r = run(
        {"ffmpeg", "-hide_banner", "-loglevel",   "error",    "-nostdin",
         "-y",     "-f",           "lavfi",       "-i",       "testsrc2=size=" + size + ":rate=25",
         "-t",     "20",           "-c:v",        "libx264",  "-b:v",
         rate,     "-maxrate",     rate,          "-bufsize", bufsize,
         "-g",     "50",           "-keyint_min", "50",       "-sc_threshold",
         "0",      "-bf",          "0",           "-pix_fmt", "yuv420p",
         part},
        false);
    // The size check also catches an encode that reports success but leaves nothing. The rename
    // stays within one folder, so it replaces the name in one step.
    if (r != 0 || !exists(part) || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        *error = "the ffmpeg tool could not encode " + path;
        return {};
    }
    return path;
}

double ffmpegDecodeRound(const std::string &launcher, const std::string &path, int decodes,
                         int seconds, void (*runWhileWaiting)(int ms)) {
    using Clock = std::chrono::steady_clock;
    // Looped, so any length of file fills the round; -re reads it at its
    // own rate, as a camera sends it.
    const std::vector<std::string> argv = {launcher,       "ffmpeg", "-hide_banner",
                                           "-loglevel",    "error",  "-nostdin",
                                           "-threads",     "1",      "-re",
                                           "-stream_loop", "-1",     "-i",
                                           path,           "-t",     std::to_string(seconds),
                                           "-f",           "null",   "-"};
    std::vector<pid_t> pids;
    for (int i = 0; i < decodes; ++i) {
        const pid_t pid = spawn(argv, false);
        if (pid > 0)
            pids.push_back(pid);
    }
    // The whole round passes here before the first child is reaped; those that end early keep
    // their usage until wait4 collects it.
    runWhileWaiting(seconds * 1000);
    double cpu = 0;
    // A decode that did not start fails the round, but the others are still waited for below.
    bool failed = int(pids.size()) != decodes;
    for (pid_t pid : pids) {
        int status = 0;
        rusage ru{};
        // Each ends by itself once its -t has been read; a stuck one is not
        // waited for beyond a generous margin.
        const auto limit = Clock::now() + std::chrono::seconds(10 + seconds);
        pid_t r = 0;
        // WNOHANG gives 0 while the child runs, so the event loop gets 20 ms turns between checks.
        while ((r = wait4(pid, &status, WNOHANG, &ru)) == 0 && Clock::now() < limit)
            runWhileWaiting(20);
        if (r != pid) {
            kill(pid, SIGKILL);
            // Blocks only until the killed child is gone, and leaves no zombie.
            wait4(pid, &status, 0, &ru);
            failed = true;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed = true;
        }
        // User and system time together. Sixteen decodes of 1.5 s each make 24 s, which over a 30
        // s round is 80%; seconds must be above zero.
        cpu += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    // Per second of stream decoded, as the program's figure is per second
    // of its window.
    return failed ? -1 : 100.0 * cpu / double(seconds);
}
