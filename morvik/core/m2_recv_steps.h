// The frame steps of a client canal's receive pass: video (or meta) and
// audio frames read and handed to their callbacks, in step by their time
// stamps when time sync is on, and the local clean.
#pragma once

#include "record.h"

namespace morvik {

// Steps 5 and 6 of the pass, on the receive thread.
void recvFrames(Record &r);

// The pass itself (m2_recv_thread.cpp): true when something time-based is
// pending (a login, a clean, a control message, frames held or being handed
// out), so the next pass comes after the usual period; false when the thread
// may wait for a wake or the next statistics block.
bool recvPass(Record &r);

} // namespace morvik
