// Counting into a record's rings, and taking the peer's ring.
#pragma once

#include "record.h"

namespace morvik {

// Adds v to a counter of the record's current slot, first advancing that
// ring. Adding video data bytes counts a frame too and, when the server ring
// has just moved on with DASA on, runs the evaluation after the ring lock is
// released; its result (0 or AV_ER_DASA_CLEAN_BUFFER) is returned.
// resendBufSize: the record's, read by the caller under the session lock.
int statAdd(Record &r, StatKind kind, uint32_t v, uint32_t resendBufSize = 0);

// A received statistics block of ioType 1 or 2; false when it was ignored.
bool takeStatistics(Record &r, uint32_t ioType, const uint8_t *data, std::size_t len);

// The block a task sends to the peer every 10 s (ioType 1 from a server,
// 2 from a client), with peers whose ver is above 4; false when none is due.
// The first call starts the period.
bool statisticsDue(Record &r, uint32_t now, uint32_t &ioType, std::vector<uint8_t> &block);
// Milliseconds until that block is due, at most cap (cap when none is sent).
uint32_t statisticsDueIn(Record &r, uint32_t now, uint32_t cap);

// dasa.cpp: the once-a-second evaluation, with no lock held.
int dasaEvaluate(Record &r, uint32_t resendBufSize);

} // namespace morvik
