/*
 * Simulates a session layer in memory: write() records a packet and queues it for the paired
 * session, and deliver() hands it to the receive callback registered for that session and channel.
 * Queued packets reach deliver() through the thread started by startDelivery() or through pump()
 * on the caller's thread. Two locks divide the work: mtx_ guards the tables and the queue, while
 * the recursive lock_ is held around receive and close callbacks. Code that needs both takes lock_
 * first, and callbacks, raw peers and tasks run with mtx_ released, so they may call back into the
 * fake.
 */
#include "fake_session.h"

#include <chrono>
#include <cstdio>

namespace morvik::test {

FakeSession::FakeSession() = default;

FakeSession::~FakeSession() {
    // The thread runs on this object's members, and destroying a std::thread that is still
    // joinable ends the process.
    stopDelivery();
}

void FakeSession::pair(int a, int b) {
    std::lock_guard<std::mutex> g(mtx_);
    // Indexing creates a missing session with its defaults. check() and write() answer
    // kSessInvalidSid for an id that no such call has created.
    sess_[a].peer = b;
    sess_[b].peer = a;
}

void FakeSession::setRawPeer(int sid, RawPeer fn) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].raw = std::move(fn);
}

void FakeSession::setMode(int sid, uint8_t mode) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].mode = mode;
}

void FakeSession::setRemoteProtocol(int sid, int version) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].remoteProtocol = version;
}

void FakeSession::setPeerLibraryVersion(int sid, uint32_t version) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].peerLibVersion = version;
}

void FakeSession::setUid(int sid, const std::string &uid) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].uid = uid;
}

void FakeSession::setPeerIp(int sid, const std::string &ip) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].peerIp = ip;
}

void FakeSession::setStatus(int sid, int status) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].status = status;
}

void FakeSession::failWrites(int sid, int n, int after) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].fullWrites = n;
    sess_[sid].fullAfter = after;
}

void FakeSession::setFaults(const Faults &f) {
    std::lock_guard<std::mutex> g(mtx_);
    faults_ = f;
    // Seeding again restarts the random sequence, so the same faults and the same order of writes
    // lose the same packets.
    rng_.seed(f.seed);
}

void FakeSession::enqueue(int sid, uint8_t channel, const Bytes &pkt) {
    {
        std::lock_guard<std::mutex> g(mtx_);
        queue_.push_back(Pending{sid, channel, pkt});
    }
    cv_.notify_one();
}

void FakeSession::inject(int sid, uint8_t channel, const Bytes &pkt) {
    enqueue(sid, channel, pkt);
}

void FakeSession::deliverNow(int sid, uint8_t channel, const Bytes &pkt) {
    deliver(Pending{sid, channel, pkt});
}

void FakeSession::deliver(const Pending &p) {
    // Held through the callback, as a real layer-wide lock would be. Being recursive, it lets the
    // callback call lock() or setRecvCb() on the same thread.
    std::lock_guard<std::recursive_mutex> l(lock_);
    RecvFn fn = nullptr;
    {
        std::lock_guard<std::mutex> g(mtx_);
        auto it = recv_.find(key(p.sid, p.channel));
        if (it != recv_.end())
            fn = it->second;
    }
    // A packet for a channel without a callback is discarded, not queued again.
    if (!fn)
        return;
    Bytes copy = p.bytes; // the callback gets a buffer of its own
    fn(p.sid, p.channel, reinterpret_cast<char *>(copy.data()), static_cast<int>(copy.size()), 0);
}

void FakeSession::close(int sid, int reason) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    // Callbacks are collected first and called after mtx_ is released, since one that registers or
    // queries callbacks would otherwise block on mtx_.
    std::vector<std::pair<uint8_t, CloseFn>> fns;
    {
        std::lock_guard<std::mutex> g(mtx_);
        // The key holds the session above the low eight bits: session 3, channel 2 gives 0x302,
        // which splits back into 3 and 2.
        for (auto &[k, fn] : close_)
            if (static_cast<int>(k >> 8) == sid && fn)
                fns.emplace_back(static_cast<uint8_t>(k & 0xFF), fn);
        // Set before the callbacks run, so one that asks for the status already sees the session
        // as gone.
        sess_[sid].status = kSessInvalidSid;
    }
    for (auto &[ch, fn] : fns)
        fn(sid, ch, reason);
}

void FakeSession::startDelivery() {
    std::lock_guard<std::mutex> g(mtx_);
    if (running_)
        return;
    // The new thread blocks on mtx_ in run() until this method returns, so it finds running_
    // already true.
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void FakeSession::stopDelivery() {
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (!running_)
            return;
        // Changed under mtx_ so that run() cannot test the old value and then miss the wake-up.
        running_ = false;
    }
    cv_.notify_all();
    // Joined without mtx_, which run() needs to see the flag. The caller must not hold lock_
    // either, because a delivery in progress may be waiting for it.
    thread_.join();
}

void FakeSession::run() {
    std::unique_lock<std::mutex> g(mtx_);
    while (running_) {
        if (queue_.empty()) {
            // The loop tests both conditions again after waking, which covers spurious wake-ups
            // and a stop. Packets still queued at a stop stay queued.
            cv_.wait(g);
            continue;
        }
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same hold of mtx_ as the pop, so waitIdle() never takes an empty queue for
        // idle while a packet is in hand.
        delivering_ = true;
        g.unlock();
        deliver(p);
        g.lock();
        delivering_ = false;
        idle_.notify_all();
    }
}

// Returns false if packets remain at the timeout. Without a delivery thread or pump(), a filled
// queue simply waits it out.
bool FakeSession::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> g(mtx_);
    return idle_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                          [this] { return queue_.empty() && !delivering_; });
}

std::size_t FakeSession::pump() {
    std::size_t n = 0;
    for (;;) {
        Pending p;
        {
            std::lock_guard<std::mutex> g(mtx_);
            // The limit ends a run in which callbacks keep answering each other: after 100001
            // deliveries the rest stays queued.
            if (queue_.empty() || n > 100000)
                return n;
            p = std::move(queue_.front());
            queue_.pop_front();
        }
        deliver(p);
        ++n;
    }
}

void FakeSession::drop() {
    std::lock_guard<std::mutex> g(mtx_);
    queue_.clear();
}

std::vector<Written> FakeSession::written(int sid) const {
    std::lock_guard<std::mutex> g(mtx_);
    auto it = sess_.find(sid);
    return it == sess_.end() ? std::vector<Written>{} : it->second.written;
}

void FakeSession::clearWritten(int sid) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].written.clear();
}

std::vector<std::pair<int, std::string>> FakeSession::errorsSent(int sid) const {
    std::lock_guard<std::mutex> g(mtx_);
    auto it = sess_.find(sid);
    return it == sess_.end() ? std::vector<std::pair<int, std::string>>{} : it->second.errors;
}

bool FakeSession::hasRecvCb(int sid, uint8_t channel) const {
    std::lock_guard<std::mutex> g(mtx_);
    auto it = recv_.find(key(sid, channel));
    return it != recv_.end() && it->second;
}

bool FakeSession::hasCloseCb(int sid, uint8_t channel) const {
    std::lock_guard<std::mutex> g(mtx_);
    auto it = close_.find(key(sid, channel));
    return it != close_.end() && it->second;
}

int FakeSession::check(int sid, SessionInfo *info) {
    std::lock_guard<std::mutex> g(mtx_);
    auto it = sess_.find(sid);
    if (it == sess_.end())
        return kSessInvalidSid;
    // A negative status is returned before info is touched, so the caller's structure is filled
    // only on success.
    if (it->second.status < 0)
        return it->second.status;
    if (info) {
        info->mode = it->second.mode;
        info->peerLibraryVersion = it->second.peerLibVersion;
        snprintf(info->remoteIp, sizeof info->remoteIp, "%s", it->second.peerIp.c_str());
        snprintf(info->uid, sizeof info->uid, "%.20s", it->second.uid.c_str());
    }
    return 0;
}

int FakeSession::checkStatus(int sid) {
    ++statusChecks_;
    std::lock_guard<std::mutex> g(mtx_);
    auto it = sess_.find(sid);
    return it == sess_.end() ? kSessInvalidSid : it->second.status;
}

int FakeSession::remoteProtocolVersion(int sid) {
    std::lock_guard<std::mutex> g(mtx_);
    auto it = sess_.find(sid);
    if (it == sess_.end())
        return kSessInvalidSid;
    return it->second.status < 0 ? it->second.status : it->second.remoteProtocol;
}

// Returns size once the packet is accepted, 0 for a simulated full queue, or a negative status.
// Lengths outside 1 to 1400 give -5 and are not recorded.
int FakeSession::write(int sid, const uint8_t *buf, int size, uint8_t channel) {
    if (size <= 0 || size > 1400)
        return -5;
    Bytes pkt(buf, buf + size);
    RawPeer raw;
    int peer = -1;
    int copies = 1;
    {
        std::lock_guard<std::mutex> g(mtx_);
        auto it = sess_.find(sid);
        if (it == sess_.end())
            return kSessInvalidSid;
        if (it->second.status < 0)
            return it->second.status;
        if (it->second.fullWrites > 0) {
            // After failWrites(sid, 2, 3), three writes pass while fullAfter falls to 0, the next
            // two return 0, and later ones pass again.
            if (it->second.fullAfter > 0) {
                --it->second.fullAfter;
            } else {
                --it->second.fullWrites;
                return 0;
            }
        }
        // Recorded before faults are drawn, so written() includes lost packets and lists a
        // duplicated one once.
        it->second.written.push_back(Written{morvik::nowMs(), channel, pkt});
        raw = it->second.raw;
        peer = it->second.peer;
        std::uniform_real_distribution<double> u(0, 1);
        // Duplication is drawn only for packets that survive loss: with both rates at 0.1, about 9
        // in 100 are doubled.
        if (faults_.loss > 0 && u(rng_) < faults_.loss)
            copies = 0;
        else if (faults_.duplicate > 0 && u(rng_) < faults_.duplicate)
            copies = 2;
    }
    // A raw peer replaces the partner and sees packets regardless of the drawn faults. It runs
    // without mtx_, so it can inject replies.
    if (raw) {
        raw(channel, pkt);
        return size;
    }
    if (peer >= 0)
        for (int i = 0; i < copies; ++i)
            enqueue(peer, channel, pkt);
    return size;
}

int FakeSession::setRecvCb(int sid, uint8_t channel, RecvFn fn, unsigned) {
    // Waits for a callback running on another thread, so once a null fn is stored here the old
    // callback is no longer in use.
    std::lock_guard<std::recursive_mutex> l(lock_);
    std::lock_guard<std::mutex> g(mtx_);
    recv_[key(sid, channel)] = fn;
    return 0;
}

int FakeSession::setCloseCb(int sid, uint8_t channel, CloseFn fn, unsigned) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    std::lock_guard<std::mutex> g(mtx_);
    close_[key(sid, channel)] = fn;
    return 0;
}

int FakeSession::sendErrorCode(int sid, int code, const char *name) {
    std::lock_guard<std::mutex> g(mtx_);
    sess_[sid].errors.emplace_back(code, name ? name : "");
    return 0;
}

int FakeSession::createTask(uint32_t, void (*fn)(void *), void *context) {
    // Handles start at 1, so 0 can stand for failure.
    if (failTasks_)
        return 0;
    std::lock_guard<std::mutex> g(mtx_);
    tasks_[nextTask_] = Task{fn, context};
    return nextTask_++;
}

void FakeSession::deleteTask(int handle) {
    std::lock_guard<std::mutex> g(mtx_);
    tasks_.erase(handle);
}

void FakeSession::runTasks() {
    // Works from a snapshot of handles: tasks created during the pass wait for the next one, and
    // tasks may create or delete others because mtx_ is free during the call.
    std::vector<int> handles;
    {
        std::lock_guard<std::mutex> g(mtx_);
        for (const auto &t : tasks_)
            handles.push_back(t.first);
    }
    for (int h : handles) {
        Task t{};
        {
            std::lock_guard<std::mutex> g(mtx_);
            auto it = tasks_.find(h);
            if (it == tasks_.end())
                continue; // deleted by an earlier task
            t = it->second;
        }
        t.fn(t.context);
    }
}

std::size_t FakeSession::taskCount() const {
    std::lock_guard<std::mutex> g(mtx_);
    return tasks_.size();
}

void FakeSession::setDevice(int loginState, int inUse, int waiting, int max) {
    std::lock_guard<std::mutex> g(mtx_);
    device_[0] = loginState;
    device_[1] = inUse;
    device_[2] = waiting;
    device_[3] = max;
}

void FakeSession::queueAccept(int result, int sid) {
    std::lock_guard<std::mutex> g(mtx_);
    accepts_.emplace_back(result, sid);
}

std::vector<int> FakeSession::closed() const {
    std::lock_guard<std::mutex> g(mtx_);
    return closed_;
}

int FakeSession::deviceStatus(int out[4]) {
    std::lock_guard<std::mutex> g(mtx_);
    std::copy(device_, device_ + 4, out);
    return 0;
}

int FakeSession::accept(int *sid) {
    std::lock_guard<std::mutex> g(mtx_);
    // Results come out in the order queueAccept() added them. With none left, *sid is not written.
    if (accepts_.empty())
        return -4;
    const auto [result, id] = accepts_.front();
    accepts_.pop_front();
    *sid = id;
    return result;
}

// Only records the id. Unlike the overload with a reason, it leaves the session's status alone and
// calls no callbacks.
int FakeSession::close(int sid) {
    std::lock_guard<std::mutex> g(mtx_);
    closed_.push_back(sid);
    return 0;
}

} // namespace morvik::test
