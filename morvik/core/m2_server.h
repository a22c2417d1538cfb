// Library-wide state of the second-generation server and what its modules
// share: the callbacks given to the server start, the count of connected
// clients, the sessions the listen task accepted, and the status and error
// reports of a canal.
#pragma once

#include "record.h"

#include <atomic>
#include <cstdint>

namespace morvik {

constexpr int kMaxSessionIds = 128;

// True when the listen task (or a channel created for sending) took the
// session; false for ids outside 0..127.
bool acceptedByListen(int sid);
void setAcceptedByListen(int sid, bool on);

// The login wait of a server start in ms; 0 is no limit.
uint32_t loginWaitOf(uint32_t timeoutSec);

int connectedClients();
void addConnectedClients(int delta);

// The canal's status callback, else the server-wide one: (code, value,
// canal, session channel, info, user data).
void reportStatus(Record &r, int code, int value, void *info = nullptr);
// The server-wide status callback alone, canal -1.
void reportServerStatus(int code, int value);
void reportError(Record &r, int code);
// Hands the canal's received control messages to the server-wide
// control-message callback, when one is set, until one stops the canal.
void deliverIoctrl(Record &r);

// m2_send_task.cpp. Creates the canal's send task (every 10 ms); false when
// the session layer could not.
bool startSendTask(Record &r);
// Deletes it; nothing when there is none.
void stopSendTask(Record &r);
bool hasSendTask(const Record &r);
// One pass of the send task.
void sendTaskPass(Record &r);

// m2_send_steps.cpp: the step of the canal's congestion mode.
struct Pass {
    uint32_t start = 0;
    uint32_t end = 0;     // the pass stops once this is behind
    uint32_t elapsed = 0; // since the last pass
    int mode = 0;
    // The canal's generation when the pass began: a callback that stopped
    // the canal (and maybe gave its record to a new one) ends the pass.
    uint32_t generation = 0;
};
// The canal of the pass was stopped by one of its callbacks.
inline bool canalGone(const Record &r, const Pass &p) {
    return r.generation.load() != p.generation;
}
void modeStep(Record &r, const Pass &p);

// m2_server_clean.cpp
// The reset check of a running server clean: 0 once it ended (acknowledged,
// timed out or failed), -1 while it goes on.
int serverCheckResetBuffer(Record &r);
void endServerClean(Record &r);
int serverClean(int canal, uint32_t timeoutSec, int target);
void cleanVideoPrebuffer(Record &r);
void cleanAudioPrebuffer(Record &r);

// The 16-byte frame information the server sends with its frames.
void buildFrameInfo(uint8_t out[16], uint16_t codec, uint8_t flags, uint32_t stamp);

} // namespace morvik
