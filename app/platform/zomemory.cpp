#include "zomemory.h"

// Any C library header tells whether this is glibc.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void zoBoundAllocatorArenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kZoAllocatorArenas);
#endif
}
