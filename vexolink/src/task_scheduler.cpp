#include "task_scheduler.h"

#include <pthread.h>

#include <algorithm>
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
    }
    timerCv_.notify_all();
    workCv_.notify_all();
    if (timer_.joinable())
        timer_.join();
    for (auto &w : workers_)
        w.join();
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
    if (!timer_.joinable()) {
        try {
            timer_ = std::thread([this] { timerLoop(); });
        } catch (const std::system_error &) {
            return false;
        }
    }
    return !workers_.empty() || startWorker();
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
    if (e->due < timerDeadline_) {
        timerDeadline_ = e->due;
        timerCv_.notify_one();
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
    return {wakeups_, static_cast<int>(workers_.size()), static_cast<int>(ready_.size())};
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

void TaskScheduler::timerLoop() {
    setName("vexo-timer");
    std::unique_lock<std::mutex> lk(m_);
    while (!stopping_) {
        const auto now = Clock::now();
        auto wake = Clock::time_point::max();
        ++wakeups_;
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
            // Rescheduled when its run ends, no earlier than one period on; a
            // run that lasts longer still gets a look every period.
            auto earliest = e.due + e.period;
            if (earliest <= now)
                earliest = nextGridPoint(now, e.period);
            wake = std::min(wake, earliest);
        }
        if (!ready_.empty()) {
            // Runs still queued with every worker busy: one of them is running
            // long, so another worker takes the rest.
            if (idleWorkers_ == 0 && static_cast<int>(workers_.size()) < maxWorkers_)
                startWorker();
            workCv_.notify_one();
        }
        timerDeadline_ = wake;
        if (wake == Clock::time_point::max())
            timerCv_.wait(lk);
        else
            timerCv_.wait_until(lk, wake);
    }
}

void TaskScheduler::workerLoop() {
    setName(kWorkerName);
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        while (ready_.empty() && !stopping_) {
            ++idleWorkers_;
            workCv_.wait(lk);
            --idleWorkers_;
        }
        if (ready_.empty())
            return; // stopping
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
            continue;
        }
        // A task that fell behind skips the grid points it missed.
        const auto now = Clock::now();
        e->due += e->period;
        if (e->due <= now)
            e->due = nextGridPoint(now, e->period);
    }
}

} // namespace vexolink
