// UDP sockets and IPv4 addresses.
#pragma once

#include "wire.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace vexolink {
namespace net {

// Parses "HOST:PORT" (HOST a dotted address or a name); false when it is not one.
bool parseHostPort(const std::string &text, wire::Addr *out);
sockaddr_in toSockaddr(const wire::Addr &a);
wire::Addr fromSockaddr(const sockaddr_in &sa);
std::string ipText(const wire::Addr &a);
std::string addrText(const wire::Addr &a);

// A non-blocking UDP socket bound to host:port (port 0: any free port) with
// large buffers; -1 on failure. reuse lets several processes share the port.
int openUdp(uint32_t bindIpBe, uint16_t port, bool reuse);
uint16_t localPort(int fd);
void enlargeBuffers(int fd);

// Non-blocking send. 1 sent, 0 the socket buffer is full, -1 other error.
int sendTo(int fd, const wire::Addr &to, const uint8_t *buf, size_t len);

// True for loopback, one of our own addresses, or an address on a subnet
// of one of our interfaces.
bool isLocalNetwork(const wire::Addr &a);

// eventfd used to wake a thread blocked in poll().
int openWakeFd();
void wake(int fd);
void drainWake(int fd);

} // namespace net
} // namespace vexolink
