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
    const Settings fresh = settings();
    std::lock_guard<std::mutex> lock(m_);
    cfg_ = fresh;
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
    int ms = 100;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (const Session &s : sessions_) {
            if (s.state == SState::Connecting) {
                ms = 10;
                break;
            }
        }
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
    uint8_t buf[wire::kMaxDatagram + 64];
    while (running_) {
        const int fd = fd_;
        const int lan = lanFd_;
        pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {lan, POLLIN, 0}};
        const int n = lan >= 0 ? 3 : 2;
        poll(fds, n, nextTimeoutMs(Clock::now()));
        if (!running_)
            break;
        if (fds[1].revents & POLLIN)
            net::drainWake(wakeFd_);
        if (fds[0].revents & POLLIN) {
            for (int i = 0; i < kRecvBatch; ++i) {
                sockaddr_in sa{};
                socklen_t sl = sizeof sa;
                const ssize_t len = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr *>(&sa), &sl);
                if (len < 0)
                    break;
                handleDatagram(buf, static_cast<size_t>(len), net::fromSockaddr(sa), false, 0);
            }
        }
        if (n == 3 && (fds[2].revents & POLLIN))
            handleLanSearch();
        const TimePoint now = Clock::now();
        flushDelayed(now);
        runTimers(now);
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
    dcv_.notify_one();
}

// ---- Dispatch thread ----------------------------------------------------

void Core::dispatchLoop() {
    pthread_setname_np(pthread_self(), "vexo-dispatch");
    std::deque<DispatchItem> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(dm_);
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
        batch.clear();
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
    const FaultDecision d = f.decide(0);
    if (d.drop) {
        ++counters().txDropped;
        return 1;
    }
    int copies = d.duplicate ? 2 : 1;
    if (d.duplicate)
        ++counters().txDuplicated;
    if (d.delayMs <= 0) {
        int r = 1;
        while (copies--)
            r = sendPath(p, fromClient, buf, len);
        return r;
    }
    // Delayed: keep the finished datagram (relay wrapping included).
    Delayed item;
    item.due = Clock::now() + std::chrono::milliseconds(d.delayMs);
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
