/*
 * Reads glibc's byte totals as KiB and counts arenas in the text malloc_info writes to memory.
 */
#include "mallocfigures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

MallocFigures mallocFigures() {
    MallocFigures m;
    const struct mallinfo2 i = mallinfo2();
    m.systemKb = long((i.arena + i.hblkhd) / 1024);
    m.inUseKb = long((i.uordblks + i.hblkhd) / 1024);
    m.mmappedKb = long(i.hblkhd / 1024);
    // malloc_info lists one <heap> per arena.
    char *text = nullptr;
    size_t size = 0;
    if (FILE *f = open_memstream(&text, &size)) {
        malloc_info(0, f);
        // The buffer is final only once the stream is closed, so the search comes after.
        std::fclose(f);
        for (const char *p = text; (p = std::strstr(p, "<heap nr=")); ++p)
            ++m.arenas;
        std::free(text);
    }
    return m;
}
