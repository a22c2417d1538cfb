// In-process stand-in for the session layer: sessions joined in pairs by
// packet queues, with seeded loss and duplication, raw peers scripted by a
// test, and delivery either by a thread or pumped by the test (for use with
// ManualClock, so protocol timing runs without waiting).
#pragma once

#include "clock.h"
#include "session_api.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace morvik::test {

using Bytes = std::vector<uint8_t>;

struct Written {
    uint32_t atMs;
    uint8_t channel;
    Bytes bytes;
};

class FakeSession final : public SessionApi {
public:
    struct Faults {
        double loss = 0;
        double duplicate = 0;
        uint32_t seed = 1;
    };
    // Called for every packet a raw peer's partner writes.
    using RawPeer = std::function<void(uint8_t channel, const Bytes &pkt)>;

    FakeSession();
    ~FakeSession() override;

    // Joins two session ids: what one writes reaches the other.
    void pair(int a, int b);
    // Writes of sid go to fn instead of a partner (fn may inject replies).
    void setRawPeer(int sid, RawPeer fn);
    void setMode(int sid, uint8_t mode);
    void setRemoteProtocol(int sid, int version);
    void setPeerLibraryVersion(int sid, uint32_t version);
    void setUid(int sid, const std::string &uid);
    void setLibraryVersion(uint32_t v) { libraryVersion_ = v; }
    void setPeerIp(int sid, const std::string &ip); // what check reports as the peer
    void setStatus(int sid, int status);            // what check/status/write return
    void setFaults(const Faults &f);
    // The next n writes of sid report a full send queue (0), from write `after` on.
    void failWrites(int sid, int n, int after = 0);

    // Queues a packet to the receive callback of (sid, channel).
    void inject(int sid, uint8_t channel, const Bytes &pkt);
    // Delivers a packet at once on the calling thread, under the lock.
    void deliverNow(int sid, uint8_t channel, const Bytes &pkt);
    // Calls the close callbacks registered for sid.
    void close(int sid, int reason);

    // Delivery by a thread of its own (real-time tests).
    void startDelivery();
    void stopDelivery();
    // Waits until the delivery thread has handed over everything queued.
    bool waitIdle(int timeoutMs);
    // Delivers every queued packet, and those queued while delivering.
    std::size_t pump();
    // Forgets every queued packet.
    void drop();

    std::vector<Written> written(int sid) const;
    void clearWritten(int sid);
    std::vector<std::pair<int, std::string>> errorsSent(int sid) const;
    bool hasRecvCb(int sid, uint8_t channel) const;
    bool hasCloseCb(int sid, uint8_t channel) const;

    // SessionApi
    int check(int sid, SessionInfo *info) override;
    int checkStatus(int sid) override;
    int remoteProtocolVersion(int sid) override;
    int write(int sid, const uint8_t *buf, int size, uint8_t channel) override;
    int channelOn(int, uint8_t) override { return 0; }
    int channelOff(int, uint8_t) override { return 0; }
    int setRecvCb(int sid, uint8_t channel, RecvFn fn, unsigned guard) override;
    int setCloseCb(int sid, uint8_t channel, CloseFn fn, unsigned guard) override;
    void lock() override {
        ++locks_;
        lock_.lock();
    }
    void unlock() override { lock_.unlock(); }
    // How often the process-wide lock was taken, and the status asked (once
    // a pass on both sides), so far.
    int lockCount() const { return locks_.load(); }
    int statusChecks() const { return statusChecks_.load(); }
    int sendErrorCode(int sid, int code, const char *name) override;
    uint32_t random() override { return 0x12345678u; }
    uint32_t libraryVersion() override { return libraryVersion_; }
    // Tasks run only when the test says: runTasks() runs each once.
    int createTask(uint32_t periodMs, void (*fn)(void *), void *context) override;
    void deleteTask(int handle) override;
    void runTasks();
    std::size_t taskCount() const;
    void failTaskCreation(bool on) { failTasks_ = on; }
    // Device side: what deviceStatus reports, what the next accepts give,
    // and the sessions closed.
    void setDevice(int loginState, int inUse, int waiting, int max);
    void queueAccept(int result, int sid);
    std::vector<int> closed() const;
    int deviceLogin(const char *) override { return 0; }
    int deviceStatus(int out[4]) override;
    int accept(int *sid) override;
    int close(int sid) override;

private:
    struct Sess {
        int peer = -1;
        uint8_t mode = 0;
        int remoteProtocol = 20;
        uint32_t peerLibVersion = 0x04010200u;
        std::string peerIp = "127.0.0.1";
        std::string uid;
        int status = 0;
        int fullWrites = 0;
        int fullAfter = 0;
        RawPeer raw;
        std::vector<Written> written;
        std::vector<std::pair<int, std::string>> errors;
    };
    struct Pending {
        int sid;
        uint8_t channel;
        Bytes bytes;
    };
    static uint32_t key(int sid, uint8_t ch) { return (static_cast<uint32_t>(sid) << 8) | ch; }
    void enqueue(int sid, uint8_t channel, const Bytes &pkt);
    void deliver(const Pending &p);
    void run();

    std::recursive_mutex lock_; // the session layer's process-wide lock
    std::atomic<int> locks_{0};
    std::atomic<int> statusChecks_{0};
    mutable std::mutex mtx_; // the fake's own tables and queue
    std::condition_variable cv_;
    std::condition_variable idle_;
    bool delivering_ = false;
    std::map<int, Sess> sess_;
    std::map<uint32_t, RecvFn> recv_;
    std::map<uint32_t, CloseFn> close_;
    std::deque<Pending> queue_;
    Faults faults_;
    std::mt19937 rng_{1};
    std::thread thread_;
    bool running_ = false;
    std::atomic<uint32_t> libraryVersion_{0x04010200u};
    struct Task {
        void (*fn)(void *);
        void *context;
    };
    std::map<int, Task> tasks_; // under mtx_
    int nextTask_ = 1;
    std::atomic<bool> failTasks_{false};
    int device_[4] = {0, 0, 0, 0};            // under mtx_
    std::deque<std::pair<int, int>> accepts_; // under mtx_
    std::vector<int> closed_;                 // under mtx_
};

// Time that moves only when a caller sleeps; each sleep then runs onSleep
// (typically FakeSession::pump) so packets flow between the sleeps.
class ManualClock final : public Clock {
public:
    uint32_t nowMs() override { return now_.load(); }
    void sleepMs(uint32_t ms) override {
        now_.fetch_add(ms);
        if (onSleep)
            onSleep();
    }
    void advance(uint32_t ms) { now_.fetch_add(ms); }
    std::function<void()> onSleep;

private:
    std::atomic<uint32_t> now_{0xFFFFF000u}; // close to the wrap on purpose
};

} // namespace morvik::test
