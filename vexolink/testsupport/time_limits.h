#pragma once
// Upper bounds on how long a call may take, for tests. The sanitizers slow
// every thread down a few times; that slowdown is not the code's, so a bound
// is stretched by it. Callers choose bounds that stay well below the failure
// they guard against (a timeout of seconds), with room for a loaded machine.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VXTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VXTEST_SANITIZED 1
#endif
#endif

namespace vexolink {
namespace test {

#ifdef VXTEST_SANITIZED
inline constexpr long kSlowdown = 3;
#else
inline constexpr long kSlowdown = 1;
#endif

inline constexpr long limitMs(long ms) {
    return ms * kSlowdown;
}

} // namespace test
} // namespace vexolink
