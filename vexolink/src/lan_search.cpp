// LAN search: a searcher broadcasts a probe to the search port; every
// process with logged-in devices answers with one reply per UID.
#include "core.h"

#include "net.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

namespace vexolink {
namespace {

// Answers and runs searches for devices on the local network. VEXO_Lan_Search2 sends probes from a
// socket of its own and collects matching replies into the caller's array until time is up, the
// array is full or a stop is raised. Core::handleLanSearch is the other end: it reads probes from
// the shared socket and sends back the UIDs logged in here. A nonce ties a reply to its search,
// and stopGeneration is the state shared by searches and VEXO_Lan_Search_Stop.
constexpr size_t kRecordSize = 174;
// A search waits at most this long before it looks for a stop.
constexpr int kStopCheckMs = 50;
// Raised by every stop; a search ends when it differs from its start value.
std::atomic<unsigned> stopGeneration{0};
static_assert(sizeof(st_VexoLanSearchInfo2) == kRecordSize, "LAN search record is 174 bytes");

// Fills one record by its byte layout.
void fillRecord(st_VexoLanSearchInfo2 *entry, const std::string &uid, const std::string &ip,
                uint16_t port) {
    // Starting from zeros pads short text. The address fills at most bytes 21 to 36, so byte 37
    // stays zero and ends it.
    uint8_t rec[kRecordSize] = {0};
    memcpy(rec, uid.data(), std::min<size_t>(uid.size(), VEXO_UID_LEN));
    memcpy(rec + 21, ip.data(), std::min<size_t>(ip.size(), 16));
    // Low byte first whatever the host's order: port 0x1234 gives 0x34, then 0x12.
    rec[38] = static_cast<uint8_t>(port & 0xFF);
    rec[39] = static_cast<uint8_t>(port >> 8);
    memcpy(entry, rec, kRecordSize);
}

} // namespace

// Network thread: answers a probe on the shared search socket.
void Core::handleLanSearch() {
    const int fd = lanFd_;
    uint8_t buf[256];
    for (;;) {
        sockaddr_in sa{};
        socklen_t sl = sizeof sa;
        const ssize_t len =
            recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &sl);
        if (len < 0)
            return;
        if (wire::typeOf(buf, static_cast<size_t>(len)) != wire::kSearch)
            continue;
        wire::Reader r(buf + wire::kHeaderSize, static_cast<size_t>(len) - wire::kHeaderSize);
        const uint32_t nonce = r.u32();
        if (!r.ok())
            continue;
        // Searchers are told the port of fd_, not that of the search socket the reply leaves from.
        const uint16_t port = net::localPort(fd_);
        for (const std::string &uid : loggedInUids()) {
            uint8_t out[64];
            wire::Writer w(out, sizeof out);
            w.header(wire::kSearchReply);
            w.u32(nonce);
            w.text(uid, wire::kUidSize);
            w.u16(port);
            // The result is ignored: a lost reply gets another chance with the searcher's next
            // probe.
            net::sendTo(fd, net::fromSockaddr(sa), out, w.size());
        }
    }
}

} // namespace vexolink

using vexolink::Clock;

extern "C" int VEXO_Lan_Search2(struct st_VexoLanSearchInfo2 *entries, int max, int timeoutMs) {
    using namespace vexolink;
    if (!entries || max <= 0 || timeoutMs < 0)
        return VEXO_ER_INVALID_ARG;
    // Taken before the socket is opened, so a stop during the setup also ends this search.
    const unsigned generation = stopGeneration.load();
    const int fd = net::openUdp(INADDR_ANY, 0, false);
    if (fd < 0)
        return VEXO_ER_FAIL_CREATE_SOCKET;
    const int one = 1;
    // Without this option the kernel refuses to send to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const uint16_t lanPort = settings().lanPort;
    const uint32_t nonce = std::random_device{}();
    uint8_t probe[16];
    wire::Writer w(probe, sizeof probe);
    w.header(wire::kSearch);
    w.u32(nonce);
    const Settings cfg = settings();
    wire::Addr target;
    if (!net::parseHostPort(cfg.lanTarget + ":" + std::to_string(lanPort), &target))
        target = wire::Addr{0xFFFFFFFFu, lanPort};
    wire::Addr loop;
    net::parseHostPort("127.0.0.1:" + std::to_string(lanPort), &loop);
    const bool alsoLoop = !(target == loop);

    int found = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto nextProbe = Clock::now();
    for (;;) {
        auto now = Clock::now();
        if (now >= nextProbe) {
            // The target (the network's broadcast by default), and loopback
            // for devices on this host when there is no broadcast-capable
            // interface.
            net::sendTo(fd, target, probe, w.size());
            if (alsoLoop)
                net::sendTo(fd, loop, probe, w.size());
            nextProbe = now + std::chrono::milliseconds(250);
        }
        // Tested after the send, so even a timeout of 0 sends one probe before it returns 0.
        if (now >= deadline || found >= max || stopGeneration.load() != generation)
            break;
        const auto until = std::min(deadline, nextProbe);
        // With 250 ms to the next probe this gives 50; with 12 ms to the deadline it gives 12.
        const int wait = std::min(
            kStopCheckMs,
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
        pollfd pfd{fd, POLLIN, 0};
        // Less than a millisecond left rounds down to 0, which would make poll return at once and
        // the loop spin; hence at least 1.
        if (poll(&pfd, 1, std::max(1, wait)) <= 0)
            continue;
        uint8_t buf[256];
        sockaddr_in sa{};
        socklen_t sl = sizeof sa;
        const ssize_t len =
            recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), &sl);
        if (len < 0 || wire::typeOf(buf, static_cast<size_t>(len)) != wire::kSearchReply)
            continue;
        wire::Reader r(buf + wire::kHeaderSize, static_cast<size_t>(len) - wire::kHeaderSize);
        const uint32_t n = r.u32();
        const std::string uid = r.text(wire::kUidSize);
        const uint16_t port = r.u16();
        if (!r.ok() || n != nonce || !wire::validUid(uid))
            continue;
        bool seen = false;
        // Repeated probes bring repeated replies; the first address heard for a UID is kept.
        for (int i = 0; i < found && !seen; ++i)
            seen = strncmp(entries[i].UID, uid.c_str(), VEXO_UID_LEN + 1) == 0;
        if (!seen)
            fillRecord(&entries[found++], uid, net::ipText(net::fromSockaddr(sa)), port);
    }
    close(fd);
    return found;
}

extern "C" void VEXO_Lan_Search_Stop(void) {
    // Searches in progress notice within about 50 ms; one that starts later takes the new value
    // and is not affected.
    ++vexolink::stopGeneration;
}
