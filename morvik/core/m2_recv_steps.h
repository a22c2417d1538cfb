// The frame steps of a client canal's receive pass: video (or meta) and
// audio frames read and handed to their callbacks, in step by their time
// stamps when time sync is on, and the local clean.
#pragma once

#include "record.h"

namespace morvik {

// Steps 5 and 6 of the pass, on the receive thread.
void recvFrames(Record &r);

// The pass itself (m2_recv_thread.cpp).
void recvPass(Record &r);

} // namespace morvik
