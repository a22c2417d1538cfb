// The rendezvous and relay server: devices register their UID, clients ask
// for a device by UID, and the server forwards session datagrams between the
// two when they cannot reach each other directly.
#pragma once

#include "wire.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexolink {

struct RelayOptions {
    int registrationExpiryMs = 5000; // a device that stops its keep-alives is forgotten
    int relayIdleMs = 60000;         // a relayed pair silent this long is dropped
    size_t maxDevices = 65536;       // new UIDs beyond this are not registered
    size_t maxPairsPerClient = 1024; // pairs one host (IP) may hold; its oldest goes first
    // Pairs in all; when full, the host holding the most gives up its oldest.
    size_t maxPairs = 100000;
    bool verbose = false;
    // The service's secret (at least 16 bytes; no built-in value): a camera's
    // device key is an HMAC of its UID under it, and a registration counts only
    // once the camera has answered a challenge with that key.
    std::vector<uint8_t> serviceSecret;
    // Test hook: sees (and may change) every datagram the relay forwards
    // between a client and a device, as an operator could.
    std::function<void(uint8_t *datagram, size_t len)> relayTap;
};

struct RelayStats {
    unsigned long long registrations = 0;
    unsigned long long connectRequests = 0;
    unsigned long long notFound = 0;
    unsigned long long relayed = 0;
    unsigned long long refused = 0;              // relayed datagrams from an unexpected sender
    unsigned long long registrationsRefused = 0; // proof that does not check, or table full
    unsigned long long challenges = 0;           // registrations not yet proven from their address
    unsigned long long evicted = 0; // pairs taken from the biggest holder of a full table
    int devicesOnline = 0;
};

class RelayServer {
public:
    explicit RelayServer(RelayOptions options = RelayOptions());
    ~RelayServer();
    RelayServer(const RelayServer &) = delete;
    RelayServer &operator=(const RelayServer &) = delete;

    // Binds "HOST:PORT" (PORT 0: a free port) and starts serving on a thread
    // of its own. 0, or -1 when the address is bad or taken or the options
    // hold no service secret.
    int start(const std::string &hostPort);
    void stop();
    uint16_t port() const { return port_; }
    std::string address() const;
    RelayStats stats();
    // Handles one datagram as if it had come from ipBe:port (fuzzing).
    void injectDatagram(uint8_t *buf, size_t len, uint32_t ipBe, uint16_t port);

private:
    struct State;
    void loop();
    void handle(uint8_t *buf, size_t len, const wire::Addr &from,
                std::chrono::steady_clock::time_point now);

    RelayOptions options_;
    State *state_;
    int fd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::string host_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace vexolink
