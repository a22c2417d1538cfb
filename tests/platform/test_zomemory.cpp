// The allocator's arena bound: many threads allocating at once share the
// bounded arenas instead of each holding one of its own.
#include "zomemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <vector>

namespace {

int arenaCount() {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f)
        return -1;
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char *p = text; (p = std::strstr(p, "<heap nr=")); ++p)
        ++n;
    std::free(text);
    return n;
}

TEST(AllocatorArenas, ManyThreadsAllocatingShareTheBoundedArenas) {
    zoBoundAllocatorArenas();
    // All threads allocate at the same moment, so that each would meet a
    // locked arena and make one of its own.
    constexpr int kThreads = 24;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < 2000; ++k) {
                void *p = std::malloc(size_t(64 + k % 4096));
                std::memset(p, k, 16);
                std::free(p);
            }
        });
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go = true;
    for (auto &t : threads)
        t.join();
    const int arenas = arenaCount();
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, kZoAllocatorArenas);
}

} // namespace
