// Library-wide state: the channel table, the calls in progress, the checks
// every exported call makes first, and the helpers the other modules share.
#pragma once

#include "record.h"
#include "session_api.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace morvik {

enum LibState : int { kNotInitialized = 0, kInitialized = 1, kDeinitializing = 2 };

constexpr uint32_t kMorvikVersion = 0x03010523;
constexpr uint32_t kDefaultClientBufLimit = 1048576;

struct Library {
    std::atomic<int> state{kNotInitialized};
    std::mutex initMtx; // serialises avInitialize and avDeInitialize
    int count = 0;
    std::unique_ptr<Record[]> table;
    // Calls in progress: only calls that found the library initialised count.
    std::mutex callMtx;
    std::condition_variable callCv;
    int calls = 0;
    std::atomic<uint32_t> clientBufLimit{kDefaultClientBufLimit};
    std::atomic<bool> serverStarted{false};
    uint32_t loginId = 0; // session lock

    // Exits issued per (session, channel), sampled by the start calls.
    std::mutex exitMtx;
    std::unordered_map<uint32_t, uint32_t> exits;
};

Library &lib();

// Counts an exported call for its whole run; ok() is false when the library
// is not initialised (or is de-initialising).
class CallScope {
public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// What an exported call needs of its record before it starts.
enum RecordNeed { kAnyRecord, kRecordInUse };

// The prologue of every exported call on a channel. Its result codes come in
// this order: AV_ER_NOT_INITIALIZED outside an initialised library;
// AV_ER_INVALID_ARG for an index outside the table or for bad arguments;
// with kRecordInUse, AV_ER_INVALID_ARG for a free record. Else 0 with r set.
int openCall(const CallScope &scope, int avIndex, Record *&r, bool badArgs = false,
             RecordNeed need = kAnyRecord);

// The record at an index, or null when the index is outside the table.
// Only valid inside an ok CallScope or under the session lock while
// initialised.
Record *recordAt(int avIndex);

// AvCheckChannelLastStatus: -20026 / -20025 for a closed record, else 0.
int closeCode(const Record &r);
// _checkAVClientStoped: -20015, -20016, -20010 by the session flags, else 0.
int flagCode(const Record &r);
// A server record that may send: in use, open, no session failure, logged in; else its code.
int serverReady(Record &r);
// Maps -22, -23, -14 to their codes and sets the matching flag; 0 otherwise.
int noteSessionFailure(Record &r, int sessionCode);
// The session failure a task reports: remote close (-20015, "m_bExit"),
// remote time-out (-20016, "m_bAbortedSess"), invalid id (-20010,
// "m_bInvalidSID"), by the record's flags or the session's status; the flag's
// name and value for the log. 0 when none.
int sessionFailure(Record &r, const char *&what, int &flag);
// What a waiting call returns now instead of waiting on: library state,
// record stopped under it (generation), close status. 0 to keep waiting.
int waitAbortCode(const Record &r, uint32_t generation);

// Under the session lock.
int findBySidChannel(int sid, uint8_t channel);
int allocFreeIndex(int sid, uint8_t channel);
void initRecord(Record &r);
void freeRecord(Record &r);

// The stop of either role: marks the record stopped for its pending calls,
// detaches it and frees it. Nothing for a bad index or a free record.
void stopChannel(int avIndex);

// Removes both callbacks of a record's pair and turns the channel off.
void detachRecord(SessionApi &s, Record &r);

// The fill of a queue against its limit, capped at 1; the float forms of
// AV_ER_NOT_INITIALIZED and AV_ER_INVALID_ARG for the usual failures.
float usageRate(int avIndex,
                const std::function<std::pair<uint64_t, uint64_t>(const Record &)> &fill);

int rttByMode(int sid);
// Round-trip estimate, 100 when the mode gives a value below 1.
uint32_t rttOrDefault(int sid);
void reportToPeer(int sid, int code, const char *name);
int writePacket(Record &r, const wire::Bytes &pkt);
uint32_t nextLoginId();

uint32_t exitCount(int sid, uint8_t channel);
void addExit(int sid, uint8_t channel);

// Receive and close callbacks registered with the session layer.
void clientRecv(int sid, unsigned char channel, char *buf, int size, int status);
void serverRecv(int sid, unsigned char channel, char *buf, int size, int status);
void sessionClosed(int sid, unsigned char channel, int reason);

} // namespace morvik
