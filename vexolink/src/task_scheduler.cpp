#include "task_scheduler.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

namespace vexolink {
namespace {

constexpr const char *kWorkerName = "vexo-task";

TaskScheduler *gProcess = nullptr;
std::once_flag gProcessOnce;

// A child of fork() has none of its parent's threads: it starts afresh, as
// its own tasks would find no timer or worker in the parent's scheduler.
void startAfreshAfterFork() {
    gProcess = new TaskScheduler;
}

thread_local uint64_t tCurrentWakeup = 0;
thread_local bool tRenamed = false;

void setName(const char *name) {
    char shortName[16];
    snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace

TaskScheduler::TaskScheduler(int maxWorkers, int firstHandle)
    : maxWorkers_(std::max(1, maxWorkers)), epoch_(Clock::now()),
      next_(firstHandle > 0 ? firstHandle : 1) {}

TaskScheduler::~TaskScheduler() {
    std::vector<int> handles;
    {
        std::lock_guard<std::mutex> lk(m_);
        for (const auto &kv : tasks_)
            handles.push_back(kv.first);
    }
    for (int h : handles)
        remove(h);
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
        if (watchdogFd_ >= 0)
            armWatchdog(Clock::now());
    }
    timerCv_.notify_all();
    workCv_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join(); // the only one that starts workers
    for (auto &w : workers_)
        w.join();
    if (watchdogFd_ >= 0)
        close(watchdogFd_);
}

TaskScheduler &TaskScheduler::process() {
    // Never deleted: it outlives the runs still going at exit.
    std::call_once(gProcessOnce, [] {
        gProcess = new TaskScheduler;
        pthread_atfork(nullptr, nullptr, startAfreshAfterFork);
    });
    return *gProcess;
}

int TaskScheduler::newHandle() {
    // Positive and not reused soon: count on, past handles still in use.
    for (;;) {
        const int h = next_;
        next_ = next_ == INT_MAX ? 1 : next_ + 1;
        if (!tasks_.count(h))
            return h;
    }
}

TaskScheduler::Clock::time_point TaskScheduler::nextGridPoint(Clock::time_point after,
                                                              Clock::duration period) const {
    const auto steps = (after - epoch_) / period + 1;
    return epoch_ + steps * period;
}

bool TaskScheduler::startWorker() {
    try {
        workers_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

bool TaskScheduler::startThreads() {
    if (watchdogFd_ < 0) {
        watchdogFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        if (watchdogFd_ < 0)
            return false;
    }
    if (!watchdog_.joinable()) {
        try {
            watchdog_ = std::thread([this] { watchdogLoop(); });
        } catch (const std::system_error &) {
            return false;
        }
    }
    return !workers_.empty() || startWorker();
}

void TaskScheduler::armWatchdog(Clock::time_point at) {
    // steady_clock is CLOCK_MONOTONIC; 0 would disarm, so at least 1 ns.
    const auto ns = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    timerfd_settime(watchdogFd_, TFD_TIMER_ABSTIME, &due, nullptr);
    watchdogAt_ = at;
}

int TaskScheduler::add(unsigned periodMs, Fn fn, void *context) {
    if (!fn)
        return 0;
    auto e = std::make_shared<Entry>();
    e->fn = fn;
    e->context = context;
    e->period = std::chrono::milliseconds(periodMs ? periodMs : 1);
    std::unique_lock<std::mutex> lk(m_);
    if (stopping_ || !startThreads())
        return 0;
    e->handle = newHandle();
    e->due = nextGridPoint(Clock::now(), e->period);
    tasks_[e->handle] = e;
    if (timerHeld_) {
        if (e->due < timerDeadline_) {
            timerDeadline_ = e->due;
            timerCv_.notify_one();
        }
    } else if (e->due + kWatchdogSlack < watchdogAt_) {
        armWatchdog(e->due + kWatchdogSlack);
    }
    return e->handle;
}

void TaskScheduler::remove(int handle) {
    std::unique_lock<std::mutex> lk(m_);
    const auto it = tasks_.find(handle);
    if (it == tasks_.end())
        return;
    const EntryPtr e = it->second;
    tasks_.erase(it);
    e->deleted = true;
    if (e->queued) {
        ready_.erase(std::find(ready_.begin(), ready_.end(), e));
        e->queued = false;
    }
    if (e->running && e->runner != std::this_thread::get_id())
        runEnded_.wait(lk, [&] { return !e->running; });
}

TaskScheduler::Counters TaskScheduler::counters() const {
    std::lock_guard<std::mutex> lk(m_);
    return {wakeups_, static_cast<int>(workers_.size()), static_cast<int>(ready_.size()), stalls_};
}

uint64_t TaskScheduler::currentWakeup() {
    return tCurrentWakeup;
}

void TaskScheduler::nameThread(const char *name) {
    if (!name)
        return;
    setName(name);
    tRenamed = true;
}

TaskScheduler::Clock::time_point TaskScheduler::handOutDue(Clock::time_point now) {
    auto wake = Clock::time_point::max();
    for (const auto &kv : tasks_) {
        Entry &e = *kv.second;
        if (!e.queued && !e.running) {
            if (e.due > now) {
                wake = std::min(wake, e.due);
                continue;
            }
            e.queued = true;
            e.wakeup = wakeups_;
            ready_.push_back(kv.second);
        }
        // Rescheduled when its run ends, no earlier than one period on; a run
        // that lasts longer still gets a look every period.
        auto earliest = e.due + e.period;
        if (earliest <= now)
            earliest = nextGridPoint(now, e.period);
        wake = std::min(wake, earliest);
    }
    return wake;
}

void TaskScheduler::keepTime(std::unique_lock<std::mutex> &lk) {
    timerHeld_ = true;
    auto wake = Clock::time_point::max();
    while (!stopping_) {
        wake = handOutDue(Clock::now());
        if (!ready_.empty())
            break;
        timerDeadline_ = wake;
        if (wake == Clock::time_point::max())
            timerCv_.wait(lk);
        else
            timerCv_.wait_until(lk, wake);
        ++wakeups_;
    }
    timerHeld_ = false;
    timerDeadline_ = Clock::time_point::max();
    // This thread now runs what it handed out. Should one of those runs
    // last past the next due time, the watchdog brings another thread in.
    if (!stopping_ && wake != Clock::time_point::max())
        armWatchdog(wake + kWatchdogSlack);
}

void TaskScheduler::runOne(std::unique_lock<std::mutex> &lk) {
    const EntryPtr e = ready_.front();
    ready_.pop_front();
    e->queued = false;
    e->running = true;
    e->runner = std::this_thread::get_id();
    lk.unlock();

    tCurrentWakeup = e->wakeup;
    e->fn(e->context);
    tCurrentWakeup = 0;
    if (tRenamed) {
        setName(kWorkerName);
        tRenamed = false;
    }

    lk.lock();
    e->running = false;
    e->runner = std::thread::id();
    if (e->deleted) {
        runEnded_.notify_all();
        return;
    }
    // A task that fell behind skips the grid points it missed.
    const auto now = Clock::now();
    e->due += e->period;
    if (e->due <= now)
        e->due = nextGridPoint(now, e->period);
}

void TaskScheduler::workerLoop() {
    // Every worker runs what is handed out; the one that finds nobody
    // keeping time waits for the next due time and hands out itself, so a
    // period with only short runs costs one wake-up of one thread.
    setName(kWorkerName);
    std::unique_lock<std::mutex> lk(m_);
    while (!stopping_) {
        if (!ready_.empty()) {
            runOne(lk);
        } else if (!timerHeld_) {
            keepTime(lk);
        } else {
            ++idleWorkers_;
            workCv_.wait(lk);
            --idleWorkers_;
        }
    }
}

void TaskScheduler::watchdogLoop() {
    setName("vexo-watch");
    for (;;) {
        uint64_t expirations = 0;
        if (read(watchdogFd_, &expirations, sizeof expirations) < 0 && errno != EINTR)
            return;
        std::lock_guard<std::mutex> lk(m_);
        if (stopping_)
            return;
        watchdogAt_ = Clock::time_point::max(); // fired: no longer armed
        if (timerHeld_)
            continue;
        // Nobody keeps time: every worker is in a run past the due time.
        ++stalls_;
        if (idleWorkers_ > 0)
            workCv_.notify_one();
        else if (static_cast<int>(workers_.size()) < maxWorkers_)
            startWorker();
        auto wake = Clock::time_point::max();
        const auto now = Clock::now();
        for (const auto &kv : tasks_) {
            const Entry &e = *kv.second;
            wake = std::min(wake, nextGridPoint(now, e.period));
        }
        if (wake != Clock::time_point::max())
            armWatchdog(wake + kWatchdogSlack);
    }
}

} // namespace vexolink
