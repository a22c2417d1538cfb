// The periodic tasks' scheduler: one timer, a pool of workers, and the
// guarantees the layers above rely on when they create and delete tasks.
#include "task_scheduler.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using vexolink::TaskScheduler;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls pred until it holds or the (generous) limit passes.
template <class Pred> bool waitUntil(Pred pred, milliseconds limit = milliseconds(20000)) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// What one task saw of its runs.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> blockMs{0};
    std::mutex m;
    std::vector<Clock::time_point> starts;
    std::vector<uint64_t> wakeups;

    void begin() {
        const int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        std::lock_guard<std::mutex> lk(m);
        starts.push_back(Clock::now());
        wakeups.push_back(TaskScheduler::currentWakeup());
    }
    void end() {
        --inside;
        ++runs;
    }
};

// Counts its runs.
void countRun(void *ctx) {
    auto *p = static_cast<Probe *>(ctx);
    p->begin();
    p->end();
}

// Sleeps blockMs in every run.
void sleepyRun(void *ctx) {
    auto *p = static_cast<Probe *>(ctx);
    p->begin();
    std::this_thread::sleep_for(milliseconds(p->blockMs.load()));
    p->end();
}

// Stays in its first run until released.
void blockFirstRun(void *ctx) {
    auto *p = static_cast<Probe *>(ctx);
    p->begin();
    if (!p->entered.exchange(true))
        waitUntil([p] { return p->release.load(); });
    p->end();
}

// Lets another task run n more times: time for a deleted task to show up if
// it were still run.
void letPeriodsPass(TaskScheduler &s, unsigned periodMs, int n) {
    Probe witness;
    const int h = s.add(periodMs, countRun, &witness);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(waitUntil([&] { return witness.runs >= n; }));
    s.remove(h);
}

// One task per probe, all removed when it goes (or by removeAll).
struct TaskSet {
    TaskScheduler &s;
    std::vector<int> handles;
    template <size_t N>
    TaskSet(TaskScheduler &sched, unsigned periodMs, TaskScheduler::Fn fn, Probe (&probes)[N])
        : s(sched) {
        for (auto &p : probes)
            handles.push_back(s.add(periodMs, fn, &p));
    }
    ~TaskSet() { removeAll(); }
    bool ok() const {
        return std::all_of(handles.begin(), handles.end(), [](int h) { return h > 0; });
    }
    void removeAll() {
        for (int h : handles)
            s.remove(h);
        handles.clear();
    }
};

TEST(TaskSchedulerTest, ATaskNeverRunsBesideItself) {
    // Runs longer than the period, several such tasks so that the pool has
    // spare workers that could take a second run.
    TaskScheduler s;
    Probe probes[3];
    for (auto &p : probes)
        p.blockMs = 4;
    TaskSet tasks(s, 1, sleepyRun, probes);
    ASSERT_TRUE(tasks.ok());
    for (auto &p : probes)
        EXPECT_TRUE(waitUntil([&] { return p.runs >= 20; }));
    tasks.removeAll();
    for (auto &p : probes)
        EXPECT_EQ(p.maxInside.load(), 1);
}

TEST(TaskSchedulerTest, PeriodHoldsAndABehindTaskDoesNotCatchUp) {
    constexpr int kPeriodMs = 10;
    const auto period = milliseconds(kPeriodMs);
    TaskScheduler s;
    struct Behind : Probe {
        std::atomic<bool> slowDone{false};
        Clock::time_point slowEnd;
    } p;
    const auto created = Clock::now();
    const int h = s.add(
        kPeriodMs,
        [](void *ctx) {
            auto *b = static_cast<Behind *>(ctx);
            b->begin();
            if (b->runs == 3) { // ten periods behind
                std::this_thread::sleep_for(milliseconds(100));
                b->slowEnd = Clock::now();
                b->slowDone = true;
            }
            b->end();
        },
        &p);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(waitUntil([&] { return p.slowDone.load(); }));
    const auto slowEnd = p.slowEnd;
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lk(p.m);
        return p.starts.back() > slowEnd + 5 * period;
    }));
    s.remove(h);

    std::lock_guard<std::mutex> lk(p.m);
    // One run per grid point at most: no more runs than periods since the
    // task was made, and after the slow run no burst of the missed ones.
    const auto span = p.starts.back() - created;
    EXPECT_LE(static_cast<long>(p.starts.size()), span / period + 1);
    int soonAfter = 0;
    for (const auto &t : p.starts)
        if (t >= slowEnd && t <= slowEnd + 3 * period)
            ++soonAfter;
    EXPECT_LE(soonAfter, 3);
}

TEST(TaskSchedulerTest, OneWakeUpRunsSixteenTasksOfOnePeriod) {
    TaskScheduler s;
    Probe probes[16];
    TaskSet tasks(s, 20, countRun, probes);
    ASSERT_TRUE(tasks.ok());
    for (auto &p : probes)
        EXPECT_TRUE(waitUntil([&] { return p.runs >= 6; }));
    tasks.removeAll();

    std::set<uint64_t> wakeups;
    size_t runs = 0;
    for (auto &p : probes) {
        std::lock_guard<std::mutex> lk(p.m);
        wakeups.insert(p.wakeups.begin(), p.wakeups.end());
        runs += p.wakeups.size();
    }
    EXPECT_EQ(wakeups.count(0), 0u);
    // Sixteen runs a wake-up, bar the first period if the tasks were made
    // across a grid point and a task that fell behind skipping one.
    EXPECT_GE(runs, 12 * wakeups.size()) << runs << " runs from " << wakeups.size();
    EXPECT_LT(s.counters().workers, 16);
}

TEST(TaskSchedulerTest, ABlockedTaskDoesNotHoldBackTheOthers) {
    // Both due at the same grid points; the blocked one is handed out first.
    TaskScheduler s;
    Probe blocked, other;
    const int hb = s.add(10, blockFirstRun, &blocked);
    const int ho = s.add(10, countRun, &other);
    ASSERT_GT(hb, 0);
    ASSERT_GT(ho, 0);
    ASSERT_TRUE(waitUntil([&] { return blocked.entered.load(); }));
    const int before = other.runs;
    Probe late; // made while the other is blocked
    const int hl = s.add(10, countRun, &late);
    ASSERT_GT(hl, 0);
    EXPECT_TRUE(waitUntil([&] { return other.runs >= before + 10 && late.runs >= 10; }));
    EXPECT_EQ(blocked.runs.load(), 0); // still in its first run
    blocked.release = true;
    EXPECT_TRUE(waitUntil([&] { return blocked.runs >= 2; }));
    s.remove(hb);
    s.remove(ho);
    s.remove(hl);
}

TEST(TaskSchedulerTest, ThePoolStopsAtItsCap) {
    TaskScheduler s(2);
    Probe probes[3];
    TaskSet tasks(s, 5, blockFirstRun, probes);
    ASSERT_TRUE(tasks.ok());
    auto entered = [&] {
        int n = 0;
        for (auto &p : probes)
            n += p.entered ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return entered() == 2; }));
    // The watchdog finds the third task queued with no worker free, several
    // times over.
    ASSERT_TRUE(waitUntil([&] { return s.counters().queued == 1; }));
    const uint64_t stalls = s.counters().stalls;
    ASSERT_TRUE(waitUntil([&] { return s.counters().stalls >= stalls + 3; }));
    EXPECT_EQ(entered(), 2);
    EXPECT_EQ(s.counters().workers, 2);
    for (auto &p : probes)
        p.release = true;
    for (auto &p : probes)
        EXPECT_TRUE(waitUntil([&] { return p.runs >= 1; }));
    EXPECT_EQ(s.counters().workers, 2);
}

TEST(TaskSchedulerTest, AThreadNameSetInARunEndsWithTheRun) {
    // One worker, so both tasks run on the same thread.
    TaskScheduler s(1);
    struct Names : Probe {
        std::atomic<int> foreign{0};
        std::atomic<int> own{0};
    } namer, reader;
    const int hn = s.add(
        3,
        [](void *ctx) {
            auto *p = static_cast<Names *>(ctx);
            TaskScheduler::nameThread("a-rather-long-task-name");
            char name[32] = "";
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (strcmp(name, "a-rather-long-t") == 0) // 15 characters kept
                ++p->own;
            p->begin();
            p->end();
        },
        &namer);
    const int hr = s.add(
        3,
        [](void *ctx) {
            auto *p = static_cast<Names *>(ctx);
            char name[32] = "";
            pthread_getname_np(pthread_self(), name, sizeof name);
            if (strcmp(name, "vexo-task") != 0)
                ++p->foreign;
            p->begin();
            p->end();
        },
        &reader);
    ASSERT_GT(hn, 0);
    ASSERT_GT(hr, 0);
    EXPECT_TRUE(waitUntil([&] { return namer.runs >= 10 && reader.runs >= 10; }));
    s.remove(hn);
    s.remove(hr);
    EXPECT_EQ(namer.own.load(), namer.runs.load());
    EXPECT_EQ(reader.foreign.load(), 0);
}

TEST(TaskDeleteTest, WaitsForTheRunningRunAndNoneStartsAfter) {
    TaskScheduler s;
    Probe p;
    p.blockMs = 50;
    const int h = s.add(2, sleepyRun, &p);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(waitUntil([&] { return p.inside > 0; }));
    s.remove(h);
    EXPECT_EQ(p.inside.load(), 0);
    const int at = p.runs;
    EXPECT_GE(at, 1);
    letPeriodsPass(s, 2, 10);
    EXPECT_EQ(p.runs.load(), at);
}

TEST(TaskDeleteTest, FromInsideItsOwnRunReturnsAtOnce) {
    TaskScheduler s;
    struct Self : Probe {
        TaskScheduler *s = nullptr;
        std::atomic<int> handle{0};
        std::atomic<bool> returned{false};
    } p;
    p.s = &s;
    p.handle = s.add(
        2,
        [](void *ctx) {
            auto *q = static_cast<Self *>(ctx);
            q->begin();
            // The first run may come before add has given out the handle.
            waitUntil([q] { return q->handle.load() != 0; });
            q->s->remove(q->handle);
            q->returned = true;
            std::this_thread::sleep_for(milliseconds(10)); // the run goes on
            q->end();
        },
        &p);
    ASSERT_GT(p.handle.load(), 0);
    EXPECT_TRUE(waitUntil([&] { return p.returned && p.runs == 1; }));
    letPeriodsPass(s, 2, 10);
    EXPECT_EQ(p.runs.load(), 1);
    s.remove(p.handle); // unknown by now
}

TEST(TaskDeleteTest, FromInsideAnotherTasksRunWaitsForThatRun) {
    TaskScheduler s;
    Probe victim;
    victim.blockMs = 50;
    const int hv = s.add(2, sleepyRun, &victim);
    ASSERT_GT(hv, 0);
    ASSERT_TRUE(waitUntil([&] { return victim.inside > 0; }));
    struct Deleter {
        TaskScheduler *s;
        int victim;
        Probe *probe;
        std::atomic<int> handle{0};
        std::atomic<int> insideAfter{-1};
    } d{&s, hv, &victim};
    d.handle = s.add(
        2,
        [](void *ctx) {
            auto *q = static_cast<Deleter *>(ctx);
            if (q->insideAfter >= 0)
                return;
            q->s->remove(q->victim);
            q->insideAfter = q->probe->inside.load();
            waitUntil([q] { return q->handle.load() != 0; });
            q->s->remove(q->handle);
        },
        &d);
    ASSERT_GT(d.handle.load(), 0);
    ASSERT_TRUE(waitUntil([&] { return d.insideAfter >= 0; }));
    EXPECT_EQ(d.insideAfter.load(), 0);
    const int at = victim.runs;
    letPeriodsPass(s, 2, 10);
    EXPECT_EQ(victim.runs.load(), at);
}

TEST(TaskDeleteTest, AQueuedRunIsDroppedWithoutWaiting) {
    // One worker, held by a blocked run: the other task, handed out by the
    // same wake-up (made together, long before the first grid point), cannot
    // start, and deleting it must not wait for the blocked run.
    TaskScheduler s(1);
    Probe blocker, queued;
    const int hb = s.add(300, blockFirstRun, &blocker);
    const int hq = s.add(300, countRun, &queued);
    ASSERT_GT(hb, 0);
    ASSERT_GT(hq, 0);
    ASSERT_TRUE(waitUntil([&] { return blocker.entered.load(); }));
    ASSERT_TRUE(waitUntil([&] { return s.counters().queued == 1; }));
    s.remove(hq);
    EXPECT_EQ(s.counters().queued, 0);
    EXPECT_EQ(blocker.runs.load(), 0); // still blocked: remove did not wait for it
    blocker.release = true;
    EXPECT_TRUE(waitUntil([&] { return blocker.runs >= 1; }));
    s.remove(hb);
    EXPECT_EQ(queued.runs.load(), 0);
}

TEST(TaskDeleteTest, UnknownHandlesAreIgnored) {
    TaskScheduler s;
    Probe p;
    const int h = s.add(2, countRun, &p);
    ASSERT_GT(h, 0);
    s.remove(h);
    for (int unknown : {0, -1, INT_MIN, h, h + 1000}) {
        SCOPED_TRACE(unknown);
        s.remove(unknown);
    }
    EXPECT_EQ(s.add(2, nullptr, nullptr), 0);
}

TEST(TaskCreateTest, FromManyThreadsAndFromInsideARun) {
    TaskScheduler s;
    constexpr int kThreads = 4, kEach = 20;
    std::vector<Probe> probes(kThreads * kEach);
    std::vector<int> handles(probes.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = t * kEach; i < (t + 1) * kEach; ++i)
                handles[i] = s.add(3, countRun, &probes[i]);
        });
    for (auto &t : threads)
        t.join();

    // A task that makes another in its first run and deletes it later.
    struct Parent {
        TaskScheduler *s;
        Probe child;
        std::atomic<int> childHandle{0};
        std::atomic<bool> childGone{false};
    } parent{&s, {}};
    const int hp = s.add(
        3,
        [](void *ctx) {
            auto *q = static_cast<Parent *>(ctx);
            if (q->childHandle == 0)
                q->childHandle = q->s->add(3, countRun, &q->child);
            else if (q->child.runs >= 3 && !q->childGone) {
                q->s->remove(q->childHandle);
                q->childGone = true;
            }
        },
        &parent);
    ASSERT_GT(hp, 0);
    handles.push_back(hp);

    std::set<int> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), handles.size());
    EXPECT_GT(*distinct.begin(), 0);
    for (auto &p : probes)
        EXPECT_TRUE(waitUntil([&] { return p.runs >= 1; }));
    EXPECT_TRUE(waitUntil([&] { return parent.childGone.load(); }));
    EXPECT_GT(parent.childHandle.load(), 0);
    EXPECT_EQ(distinct.count(parent.childHandle), 0u);
    for (int h : handles)
        s.remove(h);
}

TEST(TaskCreateTest, HandlesStayPositiveAndAreNotReusedSoon) {
    TaskScheduler s(TaskScheduler::kMaxWorkers, INT_MAX - 1);
    Probe p;
    std::vector<int> handles;
    for (int i = 0; i < 1000; ++i) {
        const int h = s.add(1000, countRun, &p);
        handles.push_back(h);
        s.remove(h);
    }
    EXPECT_EQ(handles[0], INT_MAX - 1);
    EXPECT_EQ(handles[1], INT_MAX);
    EXPECT_EQ(handles[2], 1); // past the top, back to the first positive one
    std::set<int> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), handles.size());
    EXPECT_GT(*distinct.begin(), 0);
}

std::atomic<int> gExitRuns{0};

TEST(TaskExitTest, ExitWithTasksStillRegisteredIsQuiet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TaskScheduler &s = TaskScheduler::process();
            for (int i = 0; i < 8; ++i)
                s.add(
                    1 + i % 3,
                    [](void *) {
                        ++gExitRuns;
                        std::this_thread::sleep_for(milliseconds(2));
                    },
                    nullptr);
            waitUntil([] { return gExitRuns >= 20; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TaskExitTest, AForkedChildRunsItsOwnTasks) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker ends a forked child that starts threads";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread checker ends a forked child that starts threads";
#endif
#endif
    TaskScheduler &s = TaskScheduler::process();
    Probe parent;
    const int h = s.add(2, countRun, &parent);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(waitUntil([&] { return parent.runs >= 1; }));
    const pid_t child = fork();
    if (child == 0) {
        Probe own;
        const int c = TaskScheduler::process().add(2, countRun, &own);
        _exit(c > 0 && waitUntil([&] { return own.runs >= 3; }) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    s.remove(h);
}

} // namespace
