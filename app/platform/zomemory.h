#pragma once

// The allocator's arenas are bounded to this many. glibc gives each thread
// that allocates under contention an arena of its own (up to eight per
// core), and memory freed into an arena stays held there: with a player's
// many threads, every group switch would leave more held memory behind.
constexpr int kZoAllocatorArenas = 4;

// Call first thing in main, before any thread starts; arenas made before
// the call stay.
void zoBoundAllocatorArenas();
