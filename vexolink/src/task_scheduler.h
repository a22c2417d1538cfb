// Runs the periodic tasks of the layers above on a small pool of workers.
// One worker at a time keeps time: it wakes once for everything due and runs
// it; due times of one period lie on a grid shared by every task of that
// period, so many tasks of one period cost one wake-up per period, not one
// each. A watchdog timer brings in another worker when a run lasts past the
// next due time, so one long run does not hold back the others.
#ifndef VEXOLINK_TASK_SCHEDULER_H
#define VEXOLINK_TASK_SCHEDULER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vexolink {

class TaskScheduler {
public:
    using Fn = void (*)(void *);
    // Enough for every canal's task to block at once in the session layer
    // while the others still run; tasks beyond it wait for a free worker.
    static constexpr int kMaxWorkers = 64;

    explicit TaskScheduler(int maxWorkers = kMaxWorkers, int firstHandle = 1);
    // Deletes every task still registered, then ends the threads. Never from
    // inside a run.
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler &) = delete;
    TaskScheduler &operator=(const TaskScheduler &) = delete;

    // The process's scheduler. Never destroyed: tasks still registered at
    // exit keep a valid scheduler under them. A child of fork() gets a new
    // one without the parent's tasks.
    static TaskScheduler &process();

    // Runs fn(context) every periodMs (0 counts as 1) from the next grid
    // point on; a handle > 0, or 0 when fn is null or no thread can start.
    int add(unsigned periodMs, Fn fn, void *context);
    // Once this returns no run of the task is in progress and none starts;
    // from inside the task's own run it returns at once and the run
    // completes. Unknown handles are ignored.
    void remove(int handle);

    struct Counters {
        uint64_t wakeups; // of the timer thread
        int workers;      // worker threads started so far
        int queued;       // runs handed out that wait for a worker
        uint64_t stalls;  // watchdog firings that found every worker in a run
    };
    Counters counters() const;

    // The wake-up (as counted above) that handed out the calling thread's
    // current run; 0 outside a run.
    static uint64_t currentWakeup();
    // Names the calling thread; a worker takes its own name back after the
    // run, so the name never outlives the task that set it.
    static void nameThread(const char *name);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int handle = 0;
        Fn fn = nullptr;
        void *context = nullptr;
        Clock::duration period{};
        Clock::time_point due{};
        bool queued = false;
        bool running = false;
        bool deleted = false;
        std::thread::id runner;
        uint64_t wakeup = 0;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    Clock::time_point nextGridPoint(Clock::time_point after, Clock::duration period) const;
    bool startThreads();
    bool startWorker();
    void armWatchdog(Clock::time_point at);
    Clock::time_point handOutDue(Clock::time_point now);
    void keepTime(std::unique_lock<std::mutex> &lk);
    void runOne(std::unique_lock<std::mutex> &lk);
    void workerLoop();
    void watchdogLoop();
    int newHandle();

    const int maxWorkers_;
    const Clock::time_point epoch_;
    mutable std::mutex m_;
    std::condition_variable timerCv_;
    std::condition_variable workCv_;
    std::condition_variable runEnded_;
    std::map<int, EntryPtr> tasks_;
    std::deque<EntryPtr> ready_;
    // Slack past the next due time before the watchdog steps in: a worker
    // back in time re-arms it before it fires.
    static constexpr std::chrono::milliseconds kWatchdogSlack{3};
    Clock::time_point timerDeadline_ = Clock::time_point::max();
    Clock::time_point watchdogAt_ = Clock::time_point::max();
    bool timerHeld_ = false;
    int watchdogFd_ = -1;
    std::thread watchdog_;
    std::vector<std::thread> workers_;
    int idleWorkers_ = 0;
    int next_;
    uint64_t wakeups_ = 0;
    uint64_t stalls_ = 0;
    bool stopping_ = false;
};

} // namespace vexolink

#endif
