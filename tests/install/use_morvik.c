/* A program of someone else's, built against the installed library. */
#include <morvik.h>

#include <stdio.h>

int main(void) {
    const uint32_t version = avGetMorvikVer();
    const int channels = avInitialize(2);
    const int ended = avDeInitialize();
    printf("morvik %08x, %d channels\n", (unsigned)version, channels);
    return version != 0 && channels == 2 && ended == 0 ? 0 : 1;
}
