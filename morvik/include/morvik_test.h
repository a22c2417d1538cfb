/*
 * Test hooks of the AV library, for the simulated camera, benchmarks and
 * tests; not installed with the library's header. Each applies to the whole
 * process.
 */
#ifndef MORVIK_TEST_H
#define MORVIK_TEST_H

#include "morvik.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frames the send task of a second-generation server canal dropped because
 * they waited too long in its prebuffers, since the canal began: video (with
 * the frames dropped after such a frame up to the next key frame) and audio.
 * 0, AV_ER_INVALID_ARG (bad canal or null) or AV_ER_NOT_INITIALIZED. */
MORVIK_API int MORVIK_Test_GetAgeDrops(int canal, uint32_t *videoFrames, uint32_t *audioFrames);

/* The library's millisecond clock (time stamps, ages, deadlines) reads
 * now(user) instead of the monotonic clock, so a simulated camera runs the
 * library on its own clock, steps included; sleeps and waits keep real time.
 * NULL: the monotonic clock again. Set it while no library call runs. */
MORVIK_API void MORVIK_Test_SetClock(uint32_t (*now)(void *user), void *user);

#ifdef __cplusplus
}
#endif

#endif /* MORVIK_TEST_H */
