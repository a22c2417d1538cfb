// Control messages of a canal whose task re-sends them (a second-generation
// send task or receive thread): queued in the canal's control-message
// prebuffer, sent one at a time, written once and written again by later
// passes until the peer acknowledges them.
#pragma once

#include "morvik_wire.h"
#include "prebuffer.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace morvik {

struct Record;

// The message out and the one taken but not yet sent; its own lock.
struct IoctrlOut {
    std::mutex mtx;
    wire::Bytes kept; // written again until acknowledged; empty when none is out
    uint32_t seq = 0;
    uint32_t lastWrite = 0;
    uint32_t ioType = 0;
    IoctrlDoneFn done = nullptr;
    std::optional<Prebuffer::Item> next;
    void reset();
};

// Puts a message into the canal's control-message prebuffer; done (may be
// null) is called with (0, canal, ioType, user data) once acknowledged.
int putIoctrl(Record &r, uint32_t ioType, const void *data, uint32_t size, IoctrlDoneFn done);

// avSendIOCtrl on a canal with a pass: writes the message once and keeps it.
// 0 (also when the session's send queue was full: the pass writes it again),
// AV_ER_SENDIOCTRL_BUSY while one is out, or a close or session code.
int sendIoctrlKept(Record &r, uint32_t ioType, const void *data, uint32_t size,
                   IoctrlDoneFn done = nullptr);

// The control-message step of one pass: completes an acknowledged message,
// re-sends the one out once per resend interval, or sends the next queued
// (not when the completion callback stopped the canal).
void ioctrlStep(Record &r);
// A message is out or queued: the step has work on later passes.
bool ioctrlPending(Record &r);

} // namespace morvik
