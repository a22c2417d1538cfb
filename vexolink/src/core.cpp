// Life of the session layer and its two threads.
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

// Received packets waiting for the dispatch thread beyond this are dropped,
// as a full socket buffer would.
constexpr size_t kMaxDispatchQueue = 65536;
constexpr int kRecvBatch = 256;
constexpr int kRecvSlots = 32;
// Timers run at least this often while datagrams keep the network thread busy.
constexpr auto kTimerStep = std::chrono::milliseconds(10);
// Packet buffers kept for reuse; beyond this they are freed.
constexpr size_t kMaxSpareBuffers = 1024;

// Set on the network thread while it handles a batch of datagrams: the
// dispatch thread is woken once the batch is queued.
thread_local bool tDeferNotify = false;
thread_local bool tNotifyOwed = false;

} // namespace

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
    cv_.notify_all();
}

int Core::initialize(uint16_t port) {
    std::lock_guard<std::mutex> lock(m_);
    if (initialized_)
        return VEXO_ER_ALREADY_INITIALIZED;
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
    fd_ = fd;
    wakeFd_ = wfd;
    running_ = true;
    dispatchStop_ = false;
    try {
        net_ = std::thread(&Core::netLoop, this);
        dispatch_ = std::thread(&Core::dispatchLoop, this);
    } catch (...) {
        running_ = false;
        net::wake(wfd);
        if (net_.joinable())
            net_.join();
        ::close(fd);
        ::close(wfd);
        fd_ = -1;
        wakeFd_ = -1;
        return VEXO_ER_FAIL_CREATE_THREAD;
    }
    dispatchId_ = dispatch_.get_id();
    initialized_ = true;
    debugLog("initialised on port %u, server %s", net::localPort(fd), cfg_.serverText.c_str());
    return VEXO_ER_NoERROR;
}

int Core::deinitialize() {
    if (std::this_thread::get_id() == dispatchId_)
        return VEXO_ER_INVALID_ARG; // would join itself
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
            if (s.state == SState::Connecting)
                failConnect(s, VEXO_ER_NOT_INITIALIZED);
            if (s.state == SState::Connected)
                sendSimple(s, wire::kClose);
            if (s.state != SState::Free) {
                live.emplace_back(sid, s.gen);
                s.closing = true; // the dispatch thread delivers nothing more
            }
        }
        for (const Login &l : logins_) {
            uint8_t buf[64];
            wire::Writer w(buf, sizeof buf);
            w.header(wire::kUnregister);
            w.text(l.uid, wire::kUidSize);
            sendServer(buf, w.size());
        }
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
    running_ = false;
    net::wake(wakeFd_);
    net_.join();
    {
        std::lock_guard<std::mutex> lock(dm_);
        dispatchStop_ = true;
        dq_.clear();
    }
    dcv_.notify_all();
    dispatch_.join();
    {
        std::lock_guard<std::mutex> lock(m_);
        for (int sid = 0; sid < VEXO_MAX_SESSIONS; ++sid)
            releaseSession(sid, sessions_[sid]);
        byConn_.clear();
        pending_.clear();
        announced_.clear();
        closedConns_.clear();
        logins_.clear();
        std::unique_lock<std::shared_mutex> sock(sockM_);
        ::close(fd_);
        fd_ = -1;
        if (lanFd_ >= 0)
            ::close(lanFd_);
        lanFd_ = -1;
        ::close(wakeFd_);
        wakeFd_ = -1;
        dispatchId_ = std::thread::id();
        deinitializing_ = false;
    }
    {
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
    if (cfg_.serverValid)
        server_ = packAddr(cfg_.server);
    blockDirect_ = cfg_.blockDirect;
}

void Core::injectDatagram(const uint8_t *buf, size_t len, bool fromServer) {
    wire::Addr peer;
    peer.ipBe = htonl(INADDR_LOOPBACK);
    peer.port = 9;
    handleDatagram(buf, len, fromServer && server_ ? unpackAddr(server_) : peer, false, 0);
}

void Core::setMaxSessions(unsigned n) {
    std::lock_guard<std::mutex> lock(m_);
    maxSessions_ = std::clamp(n, 1u, static_cast<unsigned>(VEXO_MAX_SESSIONS));
}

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
    int ms = anyConnecting_ ? 10 : 100;
    if (timersSkipped_) {
        // Rounded up: a poll of 0 ms would spin until the step is over.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(lastTimers_ + kTimerStep - now).count();
        ms = std::min<int>(ms, static_cast<int>(std::max<long long>(0, left)));
    }
    std::lock_guard<std::mutex> lock(delayM_);
    if (!delayed_.empty()) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.front().due - now)
                .count();
        ms = std::min<int>(ms, static_cast<int>(std::max<long long>(0, wait)));
    }
    return ms;
}

void Core::netLoop() {
    pthread_setname_np(pthread_self(), "vexo-net");
    // One recvmmsg fills up to kRecvSlots datagrams, so a burst costs one
    // system call and one dispatch wake-up per slice rather than per packet.
    constexpr size_t kSlot = wire::kMaxDatagram + 64;
    std::vector<uint8_t> bufs(kRecvSlots * kSlot);
    mmsghdr msgs[kRecvSlots];
    iovec iovs[kRecvSlots];
    sockaddr_in addrs[kRecvSlots];
    for (int i = 0; i < kRecvSlots; ++i) {
        iovs[i].iov_base = bufs.data() + i * kSlot;
        iovs[i].iov_len = kSlot;
    }
    lastTimers_ = Clock::now();
    anyConnecting_ = true; // until the first timer pass looks
    while (running_) {
        const int fd = fd_;
        const int lan = lanFd_;
        pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {lan, POLLIN, 0}};
        const int n = lan >= 0 ? 3 : 2;
        poll(fds, n, nextTimeoutMs(Clock::now()));
        if (!running_)
            break;
        const bool woken = fds[1].revents & POLLIN;
        if (woken)
            net::drainWake(wakeFd_);
        if (fds[0].revents & POLLIN) {
            tDeferNotify = true;
            for (int done = 0; done < kRecvBatch;) {
                for (int i = 0; i < kRecvSlots; ++i) {
                    memset(&msgs[i].msg_hdr, 0, sizeof msgs[i].msg_hdr);
                    msgs[i].msg_hdr.msg_name = &addrs[i];
                    msgs[i].msg_hdr.msg_namelen = sizeof addrs[i];
                    msgs[i].msg_hdr.msg_iov = &iovs[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                }
                const int got = recvmmsg(fd, msgs, kRecvSlots, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                for (int i = 0; i < got; ++i)
                    handleDatagram(static_cast<const uint8_t *>(iovs[i].iov_base), msgs[i].msg_len,
                                   net::fromSockaddr(addrs[i]), false, 0);
                flushDispatchNotify();
                done += got;
                if (got < kRecvSlots)
                    break;
            }
            tDeferNotify = false;
            flushDispatchNotify();
        }
        if (n == 3 && (fds[2].revents & POLLIN))
            handleLanSearch();
        const TimePoint now = Clock::now();
        flushDelayed(now);
        // Under a packet stream the timers need not run per datagram; a call
        // that woke us (login, connect, close) gets them at once.
        timersSkipped_ = !woken && now - lastTimers_ < kTimerStep;
        if (!timersSkipped_) {
            runTimers(now);
            lastTimers_ = now;
        }
    }
}

void Core::flushDelayed(TimePoint now) {
    for (;;) {
        Delayed d;
        {
            std::lock_guard<std::mutex> lock(delayM_);
            if (delayed_.empty() || delayed_.front().due > now)
                return;
            std::pop_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
            d = std::move(delayed_.back());
            delayed_.pop_back();
        }
        if (d.rx) {
            wire::Reader r(d.bytes.data() + wire::kHeaderSize, d.bytes.size() - wire::kHeaderSize);
            handleSessionPacket(wire::kData, r, d.bytes.data(), d.bytes.size(), d.to, d.viaRelay, 0,
                                true);
        } else {
            net::sendTo(fd_, d.to, d.bytes.data(), d.bytes.size());
        }
    }
}

void Core::notifyDispatch() {
    if (tDeferNotify)
        tNotifyOwed = true;
    else
        dcv_.notify_one();
}

void Core::flushDispatchNotify() {
    if (tNotifyOwed) {
        tNotifyOwed = false;
        dcv_.notify_one();
    }
}

void Core::pushDispatch(DispatchItem &&item) {
    {
        std::lock_guard<std::mutex> lock(dm_);
        if (dispatchStop_)
            return;
        if (item.status == 0 && dq_.size() >= kMaxDispatchQueue) {
            ++counters().dispatchDropped;
            return;
        }
        dq_.push_back(std::move(item));
    }
    notifyDispatch();
}

void Core::pushPacket(int sid, uint32_t gen, uint8_t channel, const uint8_t *data, size_t n) {
    {
        std::lock_guard<std::mutex> lock(dm_);
        if (dispatchStop_)
            return;
        if (dq_.size() >= kMaxDispatchQueue) {
            ++counters().dispatchDropped;
            return;
        }
        dq_.emplace_back();
        DispatchItem &item = dq_.back();
        item.sid = sid;
        item.gen = gen;
        item.channel = channel;
        if (!spareBuffers_.empty()) {
            item.data.swap(spareBuffers_.back());
            spareBuffers_.pop_back();
        }
        const char *p = reinterpret_cast<const char *>(data);
        item.data.assign(p, p + n);
    }
    notifyDispatch();
}

// ---- Dispatch thread ----------------------------------------------------

void Core::dispatchLoop() {
    pthread_setname_np(pthread_self(), "vexo-dispatch");
    std::vector<DispatchItem> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(dm_);
            for (DispatchItem &item : batch) {
                if (spareBuffers_.size() >= kMaxSpareBuffers)
                    break;
                if (item.data.capacity() != 0)
                    spareBuffers_.push_back(std::move(item.data));
            }
            batch.clear();
            dcv_.wait(lock, [&] { return dispatchStop_ || !dq_.empty(); });
            if (dispatchStop_)
                return;
            batch.swap(dq_);
        }
        for (DispatchItem &item : batch) {
            std::lock_guard<std::recursive_mutex> api(apiLock_);
            const int first = item.status ? 0 : item.channel;
            const int last = item.status ? 255 : item.channel;
            for (int ch = first; ch <= last; ++ch) {
                VEXO_RecvCallback fn = nullptr;
                {
                    std::lock_guard<std::mutex> lock(m_);
                    const Session &s = sessions_[item.sid];
                    if (s.gen != item.gen || s.state == SState::Free || s.closing)
                        break;
                    if (item.status == 0 && s.off.test(static_cast<size_t>(ch)))
                        break;
                    fn = s.rcv[ch];
                }
                if (!fn)
                    continue;
                if (item.status)
                    fn(item.sid, static_cast<unsigned char>(ch), nullptr, 0, item.status);
                else
                    fn(item.sid, item.channel, item.data.data(), static_cast<int>(item.data.size()),
                       0);
            }
        }
    }
}

// ---- Sending --------------------------------------------------------------

void Core::sendServer(const uint8_t *buf, size_t len) {
    const uint64_t srv = server_;
    if (srv)
        net::sendTo(fd_, unpackAddr(srv), buf, len);
}

// The datagram that goes on the wire for p: as it is, or wrapped for the relay.
size_t Core::onWire(const Path &p, bool fromClient, const uint8_t *buf, size_t len, uint8_t *out,
                    wire::Addr *to) {
    if (!p.relay) {
        *to = p.direct;
        memcpy(out, buf, len);
        return len;
    }
    wire::Writer w(out, kMaxWire);
    w.header(wire::kRelay);
    w.u32(p.relayId);
    w.u8(fromClient ? 1 : 0);
    w.bytes(buf, len);
    *to = unpackAddr(server_);
    return w.overflow() || !to->port ? 0 : w.size();
}

int Core::sendPath(const Path &p, bool fromClient, const uint8_t *buf, size_t len) {
    if (!p.relay)
        return net::sendTo(fd_, p.direct, buf, len);
    uint8_t out[kMaxWire];
    wire::Addr to;
    const size_t n = onWire(p, fromClient, buf, len, out, &to);
    return n ? net::sendTo(fd_, to, out, n) : -1;
}

int Core::sendData(const Path &p, bool fromClient, const uint8_t *buf, size_t len) {
    ++counters().txPackets;
    Faults &f = Faults::instance();
    if (!f.active(0))
        return sendPath(p, fromClient, buf, len);
    const FaultDecision d = f.decide(0, len);
    if (d.drop) {
        ++counters().txDropped;
        return 1;
    }
    int copies = d.duplicate ? 2 : 1;
    if (d.duplicate)
        ++counters().txDuplicated;
    if (d.delay.count() <= 0) {
        int r = 1;
        while (copies--)
            r = sendPath(p, fromClient, buf, len);
        return r;
    }
    // Delayed: keep the finished datagram (relay wrapping included).
    Delayed item;
    item.due = Clock::now() + d.delay;
    uint8_t out[kMaxWire];
    const size_t n = onWire(p, fromClient, buf, len, out, &item.to);
    if (!n)
        return -1;
    item.bytes.assign(out, out + n);
    {
        std::lock_guard<std::mutex> lock(delayM_);
        while (copies--) {
            delayed_.push_back(item);
            std::push_heap(delayed_.begin(), delayed_.end(), std::greater<Delayed>());
        }
    }
    net::wake(wakeFd_);
    return 1;
}

void Core::sendSimple(const Session &s, wire::Type t) {
    uint8_t buf[32];
    wire::Writer w(buf, sizeof buf);
    w.header(t);
    w.u32(s.remoteConn);
    w.u32(s.localConn);
    sendPath(s.path, !s.device, buf, w.size());
}

} // namespace vexolink
