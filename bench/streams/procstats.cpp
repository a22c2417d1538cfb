/*
 * Reads CPU time, context switches and memory figures from /proc and turns two thread samples into
 * rates. A caller samples the threads before and after the measured work, then passes both maps
 * and the elapsed seconds to be grouped by label. Thread and process CPU times share one stat
 * parser. Nothing is kept between calls, so the caller holds the earlier sample.
 */
#include "procstats.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// A file that can't be opened gives an empty string, which the parsers below turn into 0 or -1.
std::string readAll(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// utime + stime of a /proc stat line; the name is in brackets and may hold
// spaces, so the fields are counted from its closing bracket.
double statCpuSeconds(const std::string &stat, std::string *name) {
    // Searching from the end for the closing bracket copes with brackets in the name: "7 (a) b) S"
    // yields "a) b".
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return 0;
    if (name)
        *name = stat.substr(open + 1, close - open - 1);
    std::vector<std::string> f;
    // Skips the bracket and the space, so f[0] is the state, the third field of the line. That
    // puts utime and stime, fields 14 and 15, at f[11] and f[12].
    size_t at = close + 2;
    while (at < stat.size()) {
        const size_t sp = stat.find(' ', at);
        f.push_back(stat.substr(at, sp - at));
        if (sp == std::string::npos)
            break;
        at = sp + 1;
    }
    if (f.size() < 13)
        return 0;
    // Both are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

long long statusField(const std::string &status, const char *key) {
    const size_t at = status.find(key);
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + std::strlen(key));
}

} // namespace

std::map<int, ThreadSample> sampleThreads() {
    std::map<int, ThreadSample> out;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        ThreadSample s;
        s.cpuSeconds = statCpuSeconds(readAll(task + "/stat"), &s.name);
        // The scheduler's own count in ns, where the kernel keeps it: stat
        // counts in clock ticks, too coarse for threads that run briefly.
        double ns = 0;
        if (std::ifstream(task + "/schedstat") >> ns)
            s.cpuSeconds = ns / 1e9;
        const std::string status = readAll(task + "/status");
        // The leading newline matters: without it the key would also match inside
        // "nonvoluntary_ctxt_switches:", should that line come first.
        s.voluntary = statusField(status, "\nvoluntary_ctxt_switches:");
        s.involuntary = statusField(status, "\nnonvoluntary_ctxt_switches:");
        out[std::atoi(e->d_name)] = s;
    }
    closedir(d);
    return out;
}

// Walks the later sample, so threads that ended in between are left out and new ones count from
// zero. Percentages are of one core and add up within a label: two threads at 30% give 60%.
std::vector<ThreadGroup> threadGroups(const std::map<int, ThreadSample> &before,
                                      const std::map<int, ThreadSample> &after, double wallSeconds,
                                      const std::map<int, std::string> &labels) {
    std::map<std::string, ThreadGroup> groups;
    // Avoids dividing by zero; the rates are then plain totals.
    const double wall = wallSeconds > 0 ? wallSeconds : 1;
    for (const auto &t : after) {
        const auto b = before.find(t.first);
        const ThreadSample zero;
        const ThreadSample &was = b == before.end() ? zero : b->second;
        const auto l = labels.find(t.first);
        // A label given for the thread id wins over the thread's own name.
        const std::string label = l == labels.end() ? t.second.name : l->second;
        ThreadGroup &g = groups[label];
        g.label = label;
        ++g.threads;
        g.cpuPercent += 100.0 * (t.second.cpuSeconds - was.cpuSeconds) / wall;
        g.voluntaryPerSecond += double(t.second.voluntary - was.voluntary) / wall;
        g.involuntaryPerSecond += double(t.second.involuntary - was.involuntary) / wall;
    }
    // The map hands the groups over in label order, not by load.
    std::vector<ThreadGroup> out;
    for (auto &g : groups)
        out.push_back(g.second);
    return out;
}

double processCpuSeconds() {
    return statCpuSeconds(readAll("/proc/self/stat"), nullptr);
}

double processCpuSeconds(int pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() ? 0 : statCpuSeconds(stat, nullptr);
}

// Returns -1 when the key is absent, unlike statusField, so a missing entry differs from zero. The
// key should include its colon, since parsing starts right after it.
long statusKb(const char *key) {
    const std::string status = readAll("/proc/self/status");
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(key));
}

// Gives the kernel's thread id, the same number that names the entries in /proc/self/task, so it
// can serve as a key for labels.
int currentThreadId() {
    return int(syscall(SYS_gettid));
}
