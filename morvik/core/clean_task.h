// The client's clean task: after a clean that does not wait, it re-sends the
// kept inner message until the server acknowledges it or the deadline passes.
#pragma once

#include "record.h"

namespace morvik {

constexpr uint32_t kCleanDeadlineMs = 60000;
constexpr uint32_t kCleanTaskPeriodMs = 30;

// Results of the reset check.
enum ResetCheck : int {
    kResetAcked = 0,    // the server acknowledged the clean
    kResetFailed = 1,   // given up: the session failed or nothing to send
    kResetPending = -1, // keep waiting
    kResetTimedOut = -2 // past the deadline (status -3 reported)
};

// The first session failure of a record (remote close, remote time-out,
// invalid session, client force exit, close status) and, for the log, the
// flag's name and value; 0 when none. Under the session lock.
int channelFailure(Record &r, const char *&what, int &flag);

// What a reset check reports, made once the session lock is released: the
// callbacks may wait for threads that need it.
struct CleanReport {
    StatusCallback status = nullptr;
    ErrorCallback error = nullptr;
    void *user = nullptr;
    int canal = -1;
    uint8_t channel = 0;
    bool timedOut = false; // status -3 with AV_ER_TIMEOUT
    int errorCode = 0;
    void send() const;
};

// avClientCheckResetBuffer, under the session lock; its reports go to rep.
int clientCheckResetBuffer(Record &r, CleanReport &rep);
// One pass of the task, under the session lock; true when the clean ended.
bool cleanTaskPass(Record &r, CleanReport &rep);

// Starts the task unless it runs; false when the thread cannot be made.
bool startCleanTask(Record &r);
// Ends the task and waits for it; never under the session lock.
void stopCleanTask(Record &r);

} // namespace morvik
