/*
 * Wraps the IPv4 UDP socket calls, address conversions and eventfd wake-ups that the rest of the
 * library uses. A wire::Addr holds its IP in network byte order and its port in host order, so
 * conversions to and from sockaddr_in swap the port alone. The functions keep no state between
 * calls; descriptors belong to the caller, who must close them. Sockets and wake descriptors are
 * non-blocking, which the send and drain functions fit.
 */
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace vexolink {
namespace net {

bool parseHostPort(const std::string &text, wire::Addr *out) {
    // "cam:7000" splits into "cam" and 7000; ":7000" and "cam:" are refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    const std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    char *end = nullptr;
    const long port = strtol(portText.c_str(), &end, 10);
    // An overlong number makes strtol return its limit, which the range test refuses. Port 0 is
    // accepted.
    if (*end != '\0' || port < 0 || port > 65535)
        return false;
    in_addr ia{};
    // A dotted address needs no lookup. A name goes through the resolver, which can block, and its
    // first IPv4 result is used.
    if (inet_pton(AF_INET, host.c_str(), &ia) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *res = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
            return false;
        ia = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    // Written only on success, so a failed parse leaves the caller's value as it was.
    out->ipBe = ia.s_addr;
    out->port = static_cast<uint16_t>(port);
    return true;
}

sockaddr_in toSockaddr(const wire::Addr &a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = a.ipBe;
    sa.sin_port = htons(a.port);
    return sa;
}

wire::Addr fromSockaddr(const sockaddr_in &sa) {
    wire::Addr a;
    a.ipBe = sa.sin_addr.s_addr;
    a.port = ntohs(sa.sin_port);
    return a;
}

std::string ipText(const wire::Addr &a) {
    char buf[INET_ADDRSTRLEN] = {0};
    in_addr ia{};
    ia.s_addr = a.ipBe;
    inet_ntop(AF_INET, &ia, buf, sizeof buf);
    return buf;
}

std::string addrText(const wire::Addr &a) {
    return ipText(a) + ":" + std::to_string(a.port);
}

void enlargeBuffers(int fd) {
    // A 250 KiB key frame arrives as ~250 datagrams at once; on loopback each
    // one is charged about 2.3 KiB of buffer (the kernel counts its whole
    // allocation), so the default of ~208 KiB would drop most of the frame
    // before our network thread can drain it. Ask for 4 MiB: the forced form
    // passes the system limit when we may, the plain one is capped by it.
    const int size = 4 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

int openUdp(uint32_t bindIpBe, uint16_t port, bool reuse) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (reuse) {
        const int one = 1;
        // It must come before bind, which is where the option is checked.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    enlargeBuffers(fd);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = bindIpBe;
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// After a bind to port 0 this tells which port the kernel picked; 0 means the query failed.
uint16_t localPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

int sendTo(int fd, const wire::Addr &to, const uint8_t *buf, size_t len) {
    const sockaddr_in sa = toSockaddr(to);
    const ssize_t n = sendto(fd, buf, len, MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    // A datagram goes out whole or not at all, so there is no partial send to handle.
    if (n >= 0)
        return 1;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
        return 0;
    return -1;
}

bool isLocalNetwork(const wire::Addr &a) {
    const uint32_t ip = ntohl(a.ipBe);
    if ((ip >> 24) == 127)
        return true;
    ifaddrs *list = nullptr;
    // Without the interface list the address counts as not local, and Core::modeFor then reports
    // P2P for it.
    if (getifaddrs(&list) != 0)
        return false;
    bool local = false;
    for (ifaddrs *i = list; i && !local; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask)
            continue;
        const uint32_t own = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
        // With a 24-bit mask, for example, the first three bytes must agree. Both sides are in
        // host order.
        local = own == ip || (own & mask) == (ip & mask);
    }
    freeifaddrs(list);
    return local;
}

int openWakeFd() {
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void wake(int fd) {
    const uint64_t one = 1;
    if (fd >= 0) {
        // The write adds 1 to the counter. It can be refused only when the counter is near its
        // limit, and then the descriptor is readable anyway.
        ssize_t r = write(fd, &one, sizeof one);
        (void)r;
    }
}

void drainWake(int fd) {
    uint64_t v;
    // One read takes the whole count and resets it, so several wakes merge into one; the next read
    // fails with EAGAIN and ends the loop.
    while (read(fd, &v, sizeof v) > 0) {
    }
}

} // namespace net
} // namespace vexolink
