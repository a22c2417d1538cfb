#pragma once
// CPU time, context switches and memory of this process and of its threads,
// read from /proc, for the figures of a benchmark window.

#include <map>
#include <string>
#include <vector>

struct ThreadSample {
    std::string name;
    double cpuSeconds = 0;
    long long voluntary = 0;   // the thread waited and was woken
    long long involuntary = 0; // the thread was preempted
};

// Every thread of this process now, by thread id.
std::map<int, ThreadSample> sampleThreads();

// One line of a per-thread report: the threads that share a label.
struct ThreadGroup {
    std::string label;
    int threads = 0;
    double cpuPercent = 0; // of one core
    double voluntaryPerSecond = 0;
    double involuntaryPerSecond = 0;
};

// What each thread used between two samples taken wallSeconds apart,
// summed by label: the thread's name unless labels names it by id. A
// thread that started in between counts from zero; one that ended is lost.
std::vector<ThreadGroup> threadGroups(const std::map<int, ThreadSample> &before,
                                      const std::map<int, ThreadSample> &after, double wallSeconds,
                                      const std::map<int, std::string> &labels);

// CPU seconds of this process so far; of another process (0 when gone).
double processCpuSeconds();
double processCpuSeconds(int pid);
// A "VmRSS:"-like field of /proc/self/status in KiB, -1 when missing.
long statusKb(const char *key);
// The calling thread's id.
int currentThreadId();
