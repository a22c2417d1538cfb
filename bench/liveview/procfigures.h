#pragma once
// CPU per thread, RSS and the allocator's figures of this process, from
// /proc and glibc, for the live-view benchmark's windows.

#include <map>
#include <string>

// CPU seconds of each thread of this process now, by thread id, with its name.
struct ThreadCpu {
    std::string name;
    double seconds = 0;
};
std::map<int, ThreadCpu> sampleThreads();

// CPU seconds of this process (or of another one: 0 when it is gone).
double processCpuSeconds(int pid = 0);
// The calling thread's id.
int currentThreadId();
// A field of /proc/self/status ("VmRSS:") in KiB.
long statusKb(const char *key);

// What the allocator holds: obtained from the system (heap arenas and
// mmapped blocks) and in use by the program, in KiB, and its arena count.
struct MallocFigures {
    long systemKb = 0;
    long inUseKb = 0;
    long mmappedKb = 0;
    int arenas = 0;
};
MallocFigures mallocFigures();
