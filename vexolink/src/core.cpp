// Life of the session layer and its network thread.
#include "core.h"

#include "faults.h"
#include "net.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

namespace vexolink {
namespace {

// Datagrams read before the timers get their turn, while more keep coming.
constexpr int kRecvRound = 256;
// Timers run at least this often while datagrams keep the network thread busy.
constexpr auto kTimerStep = std::chrono::milliseconds(10);

// Set once by netLoop. It keeps deinitialize from joining its own thread and wakeNet from waking a
// thread that is already running.
thread_local bool tOnNet = false;
// The batch open on this thread: where packets, failures and datagrams to
// send are collected.
thread_local RecvBatch *tRecv = nullptr;
thread_local net::SendBatch *tSend = nullptr;

} // namespace

// Puts the address above the 16 port bits: ipBe 0x0100007F with port 32100 (0x7D64) gives
// 0x0100007F7D64. A packed server of 0 means that none is known.
uint64_t packAddr(const wire::Addr &a) {
    return (static_cast<uint64_t>(a.ipBe) << 16) | a.port;
}
wire::Addr unpackAddr(uint64_t v) {
    wire::Addr a;
    a.ipBe = static_cast<uint32_t>(v >> 16);
    a.port = static_cast<uint16_t>(v & 0xFFFF);
    return a;
}

Core &Core::get() {
    static Core *core = new Core; // never destroyed: callbacks may run during exit
    return *core;
}

void Core::enterCall() {
    std::lock_guard<std::mutex> lock(m_);
    ++activeCalls_;
}

void Core::leaveCall() {
    std::lock_guard<std::mutex> lock(m_);
    --activeCalls_;
    // deinitialize sleeps on cv_ until the count is 0 and would not notice the change without
    // this.
    cv_.notify_all();
}

int Core::initialize(uint16_t port) {
    std::lock_guard<std::mutex> lock(m_);
    if (initialized_)
        return VEXO_ER_ALREADY_INITIALIZED;
    // The old network thread and descriptors are still in use at this stage, and starting again
    // would overwrite them.
    if (deinitializing_)
        return VEXO_ER_NOT_INITIALIZED;
    cfg_ = settings();
    if (cfg_.serverValid)
        server_ = packAddr(cfg_.server);
    blockDirect_ = cfg_.blockDirect;
    const int fd = net::openUdp(INADDR_ANY, port, false);
    if (fd < 0)
        return VEXO_ER_FAIL_CREATE_SOCKET;
    const int wfd = net::openWakeFd();
    if (wfd < 0) {
        ::close(fd);
        return VEXO_ER_FAIL_CREATE_SOCKET;
    }
    // Set before the thread starts, because netLoop reads the descriptors and running_ straight
    // away.
    fd_ = fd;
    wakeFd_ = wfd;
    running_ = true;
    try {
        net_ = std::thread(&Core::netLoop, this);
    } catch (...) {
        running_ = false;
        ::close(fd);
        ::close(wfd);
        fd_ = -1;
        wakeFd_ = -1;
        return VEXO_ER_FAIL_CREATE_THREAD;
    }
    // Set last, so that a failed start leaves the core uninitialised and initialize can be called
    // again.
    initialized_ = true;
    debugLog("initialised on port %u, server %s", net::localPort(fd), cfg_.serverText.c_str());
    return VEXO_ER_NoERROR;
}

// Works in a fixed order: mark the sessions as closing and wait for counted calls, run the close
// callbacks, stop and join the network thread, then free tables and descriptors. The join must
// precede the closing, since netLoop uses the descriptors without taking m_.
int Core::deinitialize() {
    if (onNetworkThread())
        return VEXO_ER_INVALID_ARG; // would join itself
    // Slot numbers are reused, so the generation is kept too, to tell later whether a slot still
    // holds the same session.
    std::vector<std::pair<int, uint32_t>> live;
    {
        std::unique_lock<std::mutex> lock(m_);
        if (!initialized_)
            return VEXO_ER_NOT_INITIALIZED;
        initialized_ = false;
        deinitializing_ = true;
        ++epoch_;
        for (int sid = 0; sid < VEXO_MAX_SESSIONS; ++sid) {
            Session &s = sessions_[sid];
            // Separate tests rather than a chain of else, so the state is looked at again after
            // failConnect.
            if (s.state == SState::Connecting)
                failConnect(s, VEXO_ER_NOT_INITIALIZED);
            if (s.state == SState::Connected)
                sendSimple(s, wire::kClose);
            if (s.state != SState::Free) {
                live.emplace_back(sid, s.gen);
                s.closing = true; // the network thread delivers nothing more
            }
        }
        for (const Login &l : logins_) {
            uint8_t buf[64];
            wire::Writer w(buf, sizeof buf);
            w.header(wire::kUnregister);
            w.text(l.uid, wire::kUidSize);
            sendServer(buf, w.size());
        }
        // Waiters are woken first so that they can finish; the wait then releases m_, which
        // leaveCall needs.
        cv_.notify_all();
        cv_.wait(lock, [&] { return activeCalls_ == 0; });
    }
    {
        // Close callbacks with reason 1, under the API lock like every callback.
        std::lock_guard<std::recursive_mutex> api(apiLock_);
        for (auto [sid, gen] : live) {
            for (int ch = 0; ch < 256; ++ch) {
                VEXO_CloseCallback fn = nullptr;
                {
                    // Looked up again for each channel, as the callback of an earlier one may have
                    // closed the session. m_ is released before fn is called, because fn may call
                    // back into functions that lock it.
                    std::lock_guard<std::mutex> lock(m_);
                    Session &s = sessions_[sid];
                    if (s.gen == gen && s.state != SState::Free)
                        fn = s.onClose[ch];
                }
                if (fn)
                    fn(sid, static_cast<unsigned char>(ch), VEXO_CLOSE_REASON_DEINIT);
            }
        }
    }
    // Cleared before the wake. In the other order the loop could wake, still see true and go back
    // to poll for up to 100 ms.
    running_ = false;
    net::wake(wakeFd_);
    net_.join();
    {
        std::lock_guard<std::mutex> lock(m_);
        for (int sid = 0; sid < VEXO_MAX_SESSIONS; ++sid)
            releaseSession(sid, sessions_[sid]);
        byConn_.clear();
        pending_.clear();
        announced_.clear();
        closedConns_.clear();
        logins_.clear();
        // The exclusive hold waits for shared holders of sockM_ to finish before the descriptors
        // are closed.
        std::unique_lock<std::shared_mutex> sock(sockM_);
        ::close(fd_);
        fd_ = -1;
        if (lanFd_ >= 0)
            ::close(lanFd_);
        lanFd_ = -1;
        ::close(wakeFd_);
        wakeFd_ = -1;
        deinitializing_ = false;
    }
    {
        // Otherwise datagrams held back by the fault settings would go out after the next
        // initialize.
        std::lock_guard<std::mutex> lock(delayM_);
        delayed_.clear();
    }
    debugLog("de-initialised");
    return VEXO_ER_NoERROR;
}

void Core::refreshSettings() {
    // Read under m_, so that of two changes the later one is applied last.
    std::lock_guard<std::mutex> lock(m_);
    cfg_ = settings();
    // A server text that did not parse leaves the last good address in use.
    if (cfg_.serverValid)
        server_ = packAddr(cfg_.server);
    blockDirect_ = cfg_.blockDirect;
}

// Handles the datagram and its callbacks on the calling thread. It appears to come from the server
// if fromServer is set and a server is known, otherwise from loopback port 9.
void Core::injectDatagram(const uint8_t *buf, size_t len, bool fromServer) {
    wire::Addr peer;
    peer.ipBe = htonl(INADDR_LOOPBACK);
    peer.port = 9;
    // Batches of its own, since recv_ and send_ are used by the network thread.
    RecvBatch rb;
    net::SendBatch sb;
    inBatch(rb, &sb, [&] {
        handleDatagram(buf, len, fromServer && server_ ? unpackAddr(server_) : peer, false, 0);
    });
}

void Core::setMaxSessions(unsigned n) {
    std::lock_guard<std::mutex> lock(m_);
    maxSessions_ = std::clamp(n, 1u, static_cast<unsigned>(VEXO_MAX_SESSIONS));
}

// Draws again on 0 or an id already in byConn_. It takes no lock, so the caller must keep others
// away from byConn_ and the generator.
uint32_t Core::newConnId() {
    static std::mt19937 rng(std::random_device{}());
    for (;;) {
        const uint32_t id = rng();
        if (id != 0 && !byConn_.count(id))
            return id;
    }
}

// ---- Network thread -----------------------------------------------------

int Core::nextTimeoutMs(TimePoint now) {
    // The longest sleep, 10 ms during a connect and otherwise 100 ms; the steps below can only
    // shorten it. With timers last run at 0 ms and now at 3.4 ms, the 6.6 ms left are rounded up
    // to 7.
    int ms = anyConnecting_ ? 10 : 100;
    if (timersSkipped_) {
        // Rounded up: a poll of 0 ms would spin until the step is over.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(lastTimers_ + kTimerStep - now).count();
        ms = std::min<int>(ms, static_cast<int>(std::max<long long>(0, left)));
    }
    std::lock_guard<std::mutex> lock(delayM_);
    if (!delayed_.empty()) {
        // The front of the heap is the datagram due first. One already overdue gives a negative
        // wait, which becomes 0 so that poll returns at once.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.front().due - now)
                .count();
        ms = std::min<int>(ms, static_cast<int>(std::max<long long>(0, wait)));
    }
    return ms;
}

bool Core::onNetworkThread() {
    return tOnNet;
}

RecvBatch *Core::batch() {
    return tRecv;
}

// The network thread needs no wake for its own work: it would only make its next poll return at
// once.
void Core::wakeNet() {
    if (!tOnNet)
        net::wake(wakeFd_);
}

// Returns space for n bytes behind the used part without claiming it; addPacket does that. Growing
// moves the buffer and invalidates earlier pointers, which is why a Delivery stores an offset.
// With 60000 bytes used of 65536, asking for 10000 gives a buffer of 131072.
uint8_t *RecvBatch::room(size_t n) {
    if (used_ + n > cap_) {
        const size_t cap = std::max(used_ + n, std::max<size_t>(cap_ * 2, 64 * 1024));
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[cap]);
        if (used_)
            memcpy(bigger.get(), buf_.get(), used_);
        buf_ = std::move(bigger);
        cap_ = cap;
    }
    return buf_.get() + used_;
}

void RecvBatch::addPacket(int sid, uint32_t gen, uint8_t channel, const uint8_t *p, size_t size) {
    Delivery d;
    d.sid = sid;
    d.gen = gen;
    d.channel = channel;
    // p must point into the current buffer, as returned by the latest room call; from any other
    // pointer the offset would be meaningless.
    d.offset = static_cast<size_t>(p - buf_.get());
    d.size = size;
    items_.push_back(d);
    used_ = d.offset + size;
}

// status must not be 0, which runCallbacks takes to mean a data packet.
void RecvBatch::addStatus(int sid, uint32_t gen, int status) {
    Delivery d;
    d.sid = sid;
    d.gen = gen;
    d.status = status;
    items_.push_back(d);
}

// Callbacks run while both batches are open, so what they send joins the replies to the received
// datagrams in one flush. With sb null, sends go out at once. Batches must not be nested on one
// thread: the end resets the pointers to null, not to an outer batch.
template <typename F> void Core::inBatch(RecvBatch &rb, net::SendBatch *sb, F &&work) {
    tRecv = &rb;
    tSend = sb;
    work();
    runCallbacks(rb);
    tRecv = nullptr;
    tSend = nullptr;
    if (sb && !sb->empty())
        flushSends(*sb);
}

// Datagrams the flush could not send are counted but not tried again here.
void Core::flushSends(net::SendBatch &sb) {
    const net::SendBatch::Result r = sb.flush(fd_);
    counters().sendBatches += static_cast<unsigned long long>(r.calls);
    counters().sentInBatches += static_cast<unsigned long long>(r.sent);
    counters().unsentInBatches += static_cast<unsigned long long>(r.unsent);
}

// Under the API lock for the whole batch; the tables are looked at afresh
// for each item, since a callback may close a session or remove a callback.
void Core::runCallbacks(RecvBatch &rb) {
    // Leaves before the API lock, so a batch without deliveries does not wait for a thread holding
    // it.
    if (rb.count() == 0)
        return;
    {
        std::lock_guard<std::recursive_mutex> api(apiLock_);
        // By index: a callback may add a failure to this batch.
        for (size_t i = 0; i < rb.count(); ++i) {
            // A copy, since a callback that adds an item may make the list move its storage.
            const Delivery d = rb.at(i);
            // A failure is told to all 256 channels of the session, a packet to its own channel
            // only.
            const int first = d.status ? 0 : d.channel;
            const int last = d.status ? 255 : d.channel;
            for (int ch = first; ch <= last; ++ch) {
                VEXO_RecvCallback fn = nullptr;
                {
                    std::lock_guard<std::mutex> lock(m_);
                    const Session &s = sessions_[d.sid];
                    // Ends the whole item, not just this channel: the session is gone, closing, or
                    // another one has taken its slot.
                    if (s.gen != d.gen || s.state == SState::Free || s.closing)
                        break;
                    // A packet for a channel switched off is dropped, while failures are reported
                    // there all the same.
                    if (d.status == 0 && s.off.test(static_cast<size_t>(ch)))
                        break;
                    fn = s.rcv[ch];
                }
                if (!fn)
                    continue;
                if (d.status)
                    fn(d.sid, static_cast<unsigned char>(ch), nullptr, 0, d.status);
                else
                    fn(d.sid, d.channel, reinterpret_cast<char *>(rb.bytes(d.offset)),
                       static_cast<int>(d.size), 0);
            }
        }
    }
    // The bytes handed to receive callbacks live in this batch and may be overwritten by the next
    // one, so a callback must copy what it wants to keep.
    rb.clear();
}

void Core::netLoop() {
    pthread_setname_np(pthread_self(), "vexo-net");
    tOnNet = true;
    constexpr size_t kSlot = wire::kMaxDatagram + 64;
    std::vector<uint8_t> bufs(kRecvVector * kSlot);
    mmsghdr msgs[kRecvVector];
    iovec iovs[kRecvVector];
    sockaddr_in addrs[kRecvVector];
    // The buffers stay in place for the life of the thread, so these entries are filled once.
    for (int i = 0; i < kRecvVector; ++i) {
        iovs[i].iov_base = bufs.data() + i * kSlot;
        iovs[i].iov_len = kSlot;
    }
    lastTimers_ = Clock::now();
    anyConnecting_ = true; // until the first timer pass looks
    while (running_) {
        const int fd = fd_;
        // Read again on each round, so a LAN socket that was opened or closed meanwhile is picked
        // up.
        const int lan = lanFd_;
        pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {lan, POLLIN, 0}};
        const int n = lan >= 0 ? 3 : 2;
        poll(fds, n, nextTimeoutMs(Clock::now()));
        if (!running_)
            break;
        const bool woken = fds[1].revents & POLLIN;
        // Without draining, the descriptor would stay readable and poll would return at once from
        // then on.
        if (woken)
            net::drainWake(wakeFd_);
        if (fds[0].revents & POLLIN) {
            // One batch per recvmmsg: its datagrams are handled, their
            // callbacks run here, and what those write leaves together.
            for (int done = 0; done < kRecvRound;) {
                int got = 0;
                inBatch(recv_, &send_, [&] {
                    for (int i = 0; i < kRecvVector; ++i) {
                        // recvmmsg writes the name length and flags back into the header, so it is
                        // set up afresh for each call.
                        memset(&msgs[i].msg_hdr, 0, sizeof msgs[i].msg_hdr);
                        msgs[i].msg_hdr.msg_name = &addrs[i];
                        msgs[i].msg_hdr.msg_namelen = sizeof addrs[i];
                        msgs[i].msg_hdr.msg_iov = &iovs[i];
                        msgs[i].msg_hdr.msg_iovlen = 1;
                    }
                    // Must not block: the loop may come back after the queue has just been
                    // emptied, and then gets -1 and handles nothing.
                    got = recvmmsg(fd, msgs, kRecvVector, MSG_DONTWAIT, nullptr);
                    for (int i = 0; i < got; ++i)
                        handleDatagram(static_cast<const uint8_t *>(iovs[i].iov_base),
                                       msgs[i].msg_len, net::fromSockaddr(addrs[i]), false, 0);
                });
                if (got <= 0)
                    break;
                ++counters().recvBatches;
                done += got;
                // A vector that was not filled means the queue was empty, which saves another call
                // just to learn that.
                if (got < kRecvVector)
                    break;
            }
        }
        if (n == 3 && (fds[2].revents & POLLIN))
            handleLanSearch();
        const TimePoint now = Clock::now();
        inBatch(recv_, &send_, [&] { flushDelayed(now); });
        // Under a packet stream the timers need not run per datagram; a call
        // that woke us (login, connect, close) gets them at once.
        timersSkipped_ = !woken && now - lastTimers_ < kTimerStep;
        if (!timersSkipped_) {
            // Heartbeats and connect steps leave at once; a session found
            // silent is told in this batch.
            inBatch(recv_, nullptr, [&] { runTimers(now); });
            lastTimers_ = now;
        }
    }
}

void Core::flushDelayed(TimePoint now) {
    for (;;) {
        Delayed d;
        {
            // Held only while one item is taken out, since handling it may take other locks or run
            // for a while.
            std::lock_guard<std::mutex> lock(delayM_);
            if (delayed_.empty() || delayed_.front().due > now)
                return;
            // Moves the item due first to the back, from where it can be taken without disturbing
            // the heap.
            std::pop_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
            d = std::move(delayed_.back());
            delayed_.pop_back();
        }
        if (d.rx) {
            // The stored bytes are the whole datagram, so the reader starts behind the header.
            wire::Reader r(d.bytes.data() + wire::kHeaderSize, d.bytes.size() - wire::kHeaderSize);
            handleSessionPacket(wire::kData, r, d.bytes.data(), d.bytes.size(), d.to, d.viaRelay, 0,
                                true);
        } else {
            // Any relay wrapping was done when the datagram was delayed, so it must not pass
            // through sendPath again.
            transmit(d.to, d.bytes.data(), d.bytes.size());
        }
    }
}

// ---- Sending --------------------------------------------------------------

int Core::transmit(const wire::Addr &to, const uint8_t *buf, size_t len) {
    // With a batch open, the result 1 means only that the datagram is queued. A full batch is
    // flushed first, and a datagram the batch will not take is sent directly.
    if (net::SendBatch *sb = tSend) {
        if (sb->full())
            flushSends(*sb);
        if (sb->add(to, buf, len))
            return 1;
    }
    return net::sendTo(fd_, to, buf, len);
}

void Core::sendServer(const uint8_t *buf, size_t len) {
    // Read once, so the test and the send use the same address. With no server the datagram is
    // silently dropped.
    const uint64_t srv = server_;
    if (srv)
        transmit(unpackAddr(srv), buf, len);
}

// The datagram that goes on the wire for p: as it is, or wrapped for the relay.
size_t Core::onWire(const Path &p, bool fromClient, const uint8_t *buf, size_t len, uint8_t *out,
                    wire::Addr *to) {
    if (!p.relay) {
        *to = p.direct;
        memcpy(out, buf, len);
        return len;
    }
    // The wrapper is a header, the relay id and a direction byte, 1 when the client sends and 0
    // when the device does, followed by the original datagram unchanged.
    wire::Writer w(out, kMaxWire);
    w.header(wire::kRelay);
    w.u32(p.relayId);
    w.u8(fromClient ? 1 : 0);
    w.bytes(buf, len);
    *to = unpackAddr(server_);
    // 0 tells the caller not to send: either the wrapped datagram exceeds kMaxWire or no server is
    // known, as a packed 0 unpacks to port 0.
    return w.overflow() || !to->port ? 0 : w.size();
}

int Core::sendPath(const Path &p, bool fromClient, const uint8_t *buf, size_t len) {
    // A direct datagram needs no wrapping and skips the copy that onWire would make.
    if (!p.relay)
        return transmit(p.direct, buf, len);
    uint8_t out[kMaxWire];
    wire::Addr to;
    const size_t n = onWire(p, fromClient, buf, len, out, &to);
    return n ? transmit(to, out, n) : -1;
}

// Sends a data packet through the simulated faults; sendPath and sendSimple bypass them. A packet
// counts once in txPackets even if it is then dropped or duplicated.
int Core::sendData(const Path &p, bool fromClient, const uint8_t *buf, size_t len) {
    ++counters().txPackets;
    Faults &f = Faults::instance();
    if (!f.active(0))
        return sendPath(p, fromClient, buf, len);
    const FaultDecision d = f.decide(0, len);
    if (d.drop) {
        ++counters().txDropped;
        // Reported as sent, because a sender does not learn of a datagram lost on the network
        // either.
        return 1;
    }
    int copies = d.duplicate ? 2 : 1;
    if (d.duplicate)
        ++counters().txDuplicated;
    if (d.delay.count() <= 0) {
        // A duplicated packet goes out twice, and the result is that of the second send.
        int r = 1;
        while (copies--)
            r = sendPath(p, fromClient, buf, len);
        return r;
    }
    // Delayed: keep the finished datagram (relay wrapping included).
    Delayed item;
    item.due = Clock::now() + d.delay;
    uint8_t out[kMaxWire];
    // The destination is fixed now, so a later change of path does not redirect a datagram already
    // on its way.
    const size_t n = onWire(p, fromClient, buf, len, out, &item.to);
    if (!n)
        return -1;
    item.bytes.assign(out, out + n);
    {
        std::lock_guard<std::mutex> lock(delayM_);
        // Both copies of a duplicate carry the same due time.
        while (copies--) {
            delayed_.push_back(item);
            std::push_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
        }
    }
    // The network thread may be in a poll longer than this delay and has to work out its timeout
    // again.
    wakeNet();
    return 1;
}

// Sends a packet of just a header and the two connection ids, the receiver's own first.
void Core::sendSimple(const Session &s, wire::Type t) {
    uint8_t buf[32];
    wire::Writer w(buf, sizeof buf);
    w.header(t);
    w.u32(s.remoteConn);
    w.u32(s.localConn);
    sendPath(s.path, !s.device, buf, w.size());
}

} // namespace vexolink
