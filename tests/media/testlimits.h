#pragma once
// Time limits of the program in tests.

// A time limit of the program, stretched under the sanitizers, whose
// slowdown (and a loaded test machine) is not the program's: the thread
// checker runs threads 5 to 15 times slower, the address checker about 3.
constexpr long long limitMs(long long ms) {
#if defined(__SANITIZE_THREAD__)
    return ms * 5;
#elif defined(__SANITIZE_ADDRESS__)
    return ms * 3;
#else
    return ms;
#endif
}
