// Periodic tasks and plain threads for the layers above.
#include "vexolink.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {

struct Task {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

struct Registry {
    std::mutex m;
    int next = 1;
    std::map<int, std::shared_ptr<Task>> tasks;
    std::map<int, std::thread> threads;

    int newHandle() {
        // Handles stay positive and are not reused soon.
        if (next <= 0)
            next = 1;
        return next++;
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
    if (!fn)
        return 0;
    auto task = std::make_shared<Task>();
    const auto period = std::chrono::milliseconds(periodMs ? periodMs : 1);
    Registry &reg = registry();
    std::lock_guard<std::mutex> lock(reg.m);
    const int handle = reg.newHandle();
    try {
        task->thread = std::thread([task, period, fn, context] {
            auto next = std::chrono::steady_clock::now() + period;
            std::unique_lock<std::mutex> lk(task->m);
            while (!task->stop) {
                if (task->cv.wait_until(lk, next, [&] { return task->stop; }))
                    break;
                lk.unlock();
                fn(context);
                lk.lock();
                next += period;
                const auto now = std::chrono::steady_clock::now();
                if (next < now)
                    next = now; // fell behind: do not run in a burst
            }
        });
    } catch (...) {
        return 0;
    }
    reg.tasks[handle] = task;
    return handle;
}

void yelm_TaskMng_Delete(int handle) {
    std::shared_ptr<Task> task;
    {
        Registry &reg = registry();
        std::lock_guard<std::mutex> lock(reg.m);
        auto it = reg.tasks.find(handle);
        if (it == reg.tasks.end())
            return;
        task = it->second;
        reg.tasks.erase(it);
    }
    {
        std::lock_guard<std::mutex> lk(task->m);
        task->stop = true;
    }
    task->cv.notify_all();
    if (task->thread.get_id() == std::this_thread::get_id())
        task->thread.detach(); // deleted from inside its own run
    else
        task->thread.join();
}

int yelm_platform_CreateTask(int *handle, yelm_thread_fn fn, void *context, int priority,
                             int stackSize) {
    (void)priority;
    (void)stackSize;
    if (handle)
        *handle = -1;
    if (!fn)
        return VEXO_ER_INVALID_ARG;
    Registry &reg = registry();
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
    if (!name)
        return;
    char shortName[16];
    snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}

unsigned int yelm_platform_rand(void) {
    static std::mutex m;
    static std::mt19937 rng(std::random_device{}());
    std::lock_guard<std::mutex> lock(m);
    return static_cast<unsigned int>(rng());
}

int yelm_platform_snprintf(char *buf, size_t size, const char *fmt, ...) {
    if (!buf || !fmt)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void yelm_platform_sleep_ms(unsigned int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // extern "C"
