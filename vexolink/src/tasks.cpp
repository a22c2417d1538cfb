// Periodic tasks and plain threads for the layers above.
#include "task_scheduler.h"
#include "vexolink.h"

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Plain threads of yelm_platform_CreateTask.
struct Registry {
    std::mutex m;
    int next = 1;
    std::map<int, std::thread> threads;

    // Call with m held: next has no lock of its own.
    int newHandle() {
        // Handles stay positive and are not reused soon.
        const int h = next;
        // After INT_MAX the count goes back to 1, which avoids signed overflow and keeps 0 and
        // negative numbers out of circulation.
        next = next == INT_MAX ? 1 : next + 1;
        return h;
    }
};

Registry &registry() {
    static Registry *r = new Registry; // outlives threads still running at exit
    return *r;
}

} // namespace

extern "C" {

int yelm_TaskMng_Create(unsigned int periodMs, int reserved1, int reserved2, yelm_task_fn fn,
                        void *context) {
    (void)reserved1;
    (void)reserved2;
    // The handle comes from the scheduler, not from Registry, so yelm_platform_JoinTask and
    // yelm_platform_DetachTask cannot look it up.
    return vexolink::TaskScheduler::process().add(periodMs, fn, context);
}

void yelm_TaskMng_Delete(int handle) {
    vexolink::TaskScheduler::process().remove(handle);
}

int yelm_platform_CreateTask(int *handle, yelm_thread_fn fn, void *context, int priority,
                             int stackSize) {
    (void)priority;
    (void)stackSize;
    // Set before any check, so a caller that ignores the result still finds -1 after a failed
    // call.
    if (handle)
        *handle = -1;
    if (!fn)
        return VEXO_ER_INVALID_ARG;
    Registry &reg = registry();
    // Held until the thread is in the map: a new thread that joins or detaches itself at once
    // waits in takeThread instead of missing its own entry.
    std::lock_guard<std::mutex> lock(reg.m);
    const int h = reg.newHandle();
    try {
        reg.threads[h] = std::thread([fn, context] { fn(context); });
    } catch (...) {
        return VEXO_ER_FAIL_CREATE_THREAD;
    }
    if (handle)
        *handle = h;
    return VEXO_ER_NoERROR;
}

// Moves the thread out of the map under the lock, so the caller can block in join() without
// holding up other creates and joins. Of two callers with the same handle, one gets the thread and
// the other VEXO_ER_INVALID_ARG.
static int takeThread(int handle, std::thread *out) {
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.m);
    auto it = reg.threads.find(handle);
    if (it == reg.threads.end())
        return VEXO_ER_INVALID_ARG;
    *out = std::move(it->second);
    reg.threads.erase(it);
    return VEXO_ER_NoERROR;
}

int yelm_platform_JoinTask(int handle) {
    std::thread t;
    if (takeThread(handle, &t) != VEXO_ER_NoERROR)
        return VEXO_ER_INVALID_ARG;
    // A thread cannot wait for its own end, so joining itself becomes a detach. One of the two
    // must happen, since destroying a joinable std::thread terminates the process.
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
    return VEXO_ER_NoERROR;
}

int yelm_platform_DetachTask(int handle) {
    std::thread t;
    if (takeThread(handle, &t) != VEXO_ER_NoERROR)
        return VEXO_ER_INVALID_ARG;
    t.detach();
    return VEXO_ER_NoERROR;
}

void yelm_platform_set_thread_name(const char *name) {
    vexolink::TaskScheduler::nameThread(name);
}

unsigned int yelm_platform_rand(void) {
    static std::mutex m;
    static std::mt19937 rng(std::random_device{}());
    // Each draw changes the generator's state, so concurrent callers take turns.
    std::lock_guard<std::mutex> lock(m);
    return static_cast<unsigned int>(rng());
}

int yelm_platform_snprintf(char *buf, size_t size, const char *fmt, ...) {
    if (!buf || !fmt)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    // The result is the length of the whole text even when it was cut: "hello" with size 4 stores
    // "hel" and returns 5.
    const int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void yelm_platform_sleep_ms(unsigned int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // extern "C"
