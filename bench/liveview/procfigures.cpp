/*
 * Samples CPU time, status fields and allocator totals from /proc and glibc. Thread and process
 * CPU share one parser of stat lines, which gives 0 for a line it can't split, so a task that has
 * ended reads as 0. Nothing is kept between calls: the CPU spent over a window is the difference
 * of two samples.
 */
#include "procfigures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// utime + stime of a /proc stat line, and the name in its brackets.
double statSeconds(const std::string &line, std::string *name) {
    // The name may itself hold spaces and brackets, so it ends at the last ')': "7 (a) b) S" gives
    // "a) b".
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return 0;
    if (name)
        *name = line.substr(open + 1, close - open - 1);
    std::vector<std::string> f;
    // Skips ") ", so f[0] is the state, field 3 of the line; utime and stime, fields 14 and 15,
    // become f[11] and f[12].
    size_t at = close + 2;
    while (at < line.size()) {
        const size_t sp = line.find(' ', at);
        f.push_back(line.substr(at, sp - at));
        if (sp == std::string::npos)
            break;
        at = sp + 1;
    }
    if (f.size() < 13)
        return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

std::map<int, ThreadCpu> sampleThreads() {
    std::map<int, ThreadCpu> out;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        ThreadCpu t;
        t.seconds =
            statSeconds(readAll(std::string("/proc/self/task/") + e->d_name + "/stat"), &t.name);
        out[std::atoi(e->d_name)] = t;
    }
    closedir(d);
    return out;
}

double processCpuSeconds(int pid) {
    return statSeconds(readAll(pid ? "/proc/" + std::to_string(pid) + "/stat" : "/proc/self/stat"),
                       nullptr);
}

int currentThreadId() {
    return int(syscall(SYS_gettid));
}

// The key is matched as a plain prefix, so it needs its colon; atol skips the blanks and stops at
// the unit. Gives -1 when no line matches.
long statusKb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

MallocFigures mallocFigures() {
    MallocFigures m;
    const struct mallinfo2 i = mallinfo2();
    m.systemKb = long((i.arena + i.hblkhd) / 1024);
    m.inUseKb = long((i.uordblks + i.hblkhd) / 1024);
    m.mmappedKb = long(i.hblkhd / 1024);
    // malloc_info lists one <heap> per arena.
    char *text = nullptr;
    size_t size = 0;
    if (FILE *f = open_memstream(&text, &size)) {
        malloc_info(0, f);
        std::fclose(f);
        for (const char *p = text; (p = std::strstr(p, "<heap nr=")); ++p)
            ++m.arenas;
        std::free(text);
    }
    return m;
}
