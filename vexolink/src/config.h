// Process-wide settings of the session layer: read once from the
// environment, changed afterwards by the test hooks.
#pragma once

#include "wire.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vexolink {

struct Settings {
    std::string serverText = "127.0.0.1:32100";
    wire::Addr server;
    bool serverValid = false;
    int forceMode = -1;
    uint32_t libraryVersion = 0;
    uint32_t protocolVersion = 0;
    int natType = 0;
    bool blockDirect = false;
    int peerTimeoutMs = 10000;
    int connectTimeoutMs = 8000;
    uint16_t lanPort = 32108;
    // Where the LAN search sends its probe: the broadcast address by default.
    std::string lanTarget = "255.255.255.255";
    bool debug = false;
    // Test hook: no heartbeats on every session, or on those of these device UIDs.
    bool heartbeatsOffAll = false;
    std::set<std::string> heartbeatsOffUids;
    // Test provisioning: a simulated camera logged in without a key makes its
    // device key from this service secret (VEXOLINK_TEST_SERVICE_SECRET).
    std::vector<uint8_t> testServiceSecret;
};

Settings settings();
void updateSettings(void (*fn)(Settings &, const void *), const void *arg);
bool setServer(const std::string &hostPort);

// Debug lines to stderr when VEXOLINK_DEBUG is set.
void debugLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace vexolink
