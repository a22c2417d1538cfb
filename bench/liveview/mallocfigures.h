#pragma once
// What the allocator holds, from glibc, for the live-view benchmark's
// memory lines: memory can stay held in arenas while the program's own use
// is flat.

// Obtained from the system (heap arenas and mmapped blocks) and in use by
// the program, in KiB, and the allocator's arena count.
struct MallocFigures {
    long systemKb = 0;
    long inUseKb = 0;
    long mmappedKb = 0;
    int arenas = 0;
};
MallocFigures mallocFigures();
