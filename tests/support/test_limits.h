#pragma once
// Time limits of the code in tests. The sanitizers slow every thread down
// (the thread checker 5 to 15 times, the address checker about 3 times);
// that slowdown, like a loaded test machine, is not the code's, so a limit
// is stretched by it. Limits stay well below the failure they guard against.

#if defined(__SANITIZE_THREAD__)
#define QUORRAL_TEST_SLOWDOWN 5
#elif defined(__SANITIZE_ADDRESS__)
#define QUORRAL_TEST_SLOWDOWN 3
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORRAL_TEST_SLOWDOWN 5
#elif __has_feature(address_sanitizer)
#define QUORRAL_TEST_SLOWDOWN 3
#endif
#endif
#ifndef QUORRAL_TEST_SLOWDOWN
#define QUORRAL_TEST_SLOWDOWN 1
#endif

constexpr long long limitMs(long long ms) {
    return ms * QUORRAL_TEST_SLOWDOWN;
}
