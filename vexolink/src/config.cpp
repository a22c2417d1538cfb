/*
 * Holds one process-wide settings object, built on first use from defaults and environment
 * variables. Readers get a whole copy and writers edit the object under the same mutex, so nobody
 * sees a half-made change. A component that keeps such a copy has to fetch a new one to notice
 * later changes.
 */
#include "config.h"

#include "crypto.h"
#include "net.h"
#include "vexolink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vexolink {
namespace {

// Never destroyed: the network thread may still read them while the process exits.
std::mutex &settingsMutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

// A copy of the debug setting that debugLog can test without the mutex. It is set when the store
// is first built, so earlier lines are dropped.
std::atomic<bool> gDebug{false};

int envInt(const char *name, int fallback) {
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    // The whole text must be a decimal number: "250" is taken, while "250ms" stops at the m and
    // gives the fallback.
    char *end = nullptr;
    const long n = strtol(v, &end, 10);
    return *end == '\0' ? static_cast<int>(n) : fallback;
}

// Callers must hold settingsMutex for as long as they use the reference.
Settings &store() {
    static Settings *s = new Settings([] {
        Settings t;
        t.libraryVersion = VEXO_LIBRARY_VERSION;
        t.protocolVersion = VEXO_PROTOCOL_VERSION;
        if (const char *srv = getenv("VEXOLINK_SERVER"); srv && *srv)
            t.serverText = srv;
        t.serverValid = net::parseHostPort(t.serverText, &t.server);
        if (!t.serverValid)
            fprintf(stderr, "vexolink: VEXOLINK_SERVER \"%s\" is not HOST:PORT\n",
                    t.serverText.c_str());
        t.peerTimeoutMs = envInt("VEXOLINK_PEER_TIMEOUT_MS", t.peerTimeoutMs);
        t.connectTimeoutMs = envInt("VEXOLINK_CONNECT_TIMEOUT_MS", t.connectTimeoutMs);
        t.lanPort = static_cast<uint16_t>(envInt("VEXOLINK_LAN_PORT", t.lanPort));
        if (const char *lan = getenv("VEXOLINK_LAN_TARGET"); lan && *lan)
            t.lanTarget = lan;
        t.blockDirect = envInt("VEXOLINK_BLOCK_DIRECT", 0) != 0;
        t.forceMode = envInt("VEXOLINK_FORCE_MODE", -1);
        t.debug = envInt("VEXOLINK_DEBUG", 0) != 0;
        if (const char *sec = getenv("VEXOLINK_TEST_SERVICE_SECRET"); sec && *sec)
            crypto::parseSecret(sec, &t.testServiceSecret);
        gDebug = t.debug;
        return t;
    }());
    return *s;
}

} // namespace

Settings settings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return store();
}

// fn runs with the mutex held and must not call settings, setServer or updateSettings, which would
// deadlock.
void updateSettings(void (*fn)(Settings &, const void *), const void *arg) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    fn(store(), arg);
}

bool setServer(const std::string &hostPort) {
    wire::Addr a;
    if (!net::parseHostPort(hostPort, &a))
        return false;
    // Text, address and validity change under one lock, so that they always belong together.
    std::lock_guard<std::mutex> lock(settingsMutex());
    store().serverText = hostPort;
    store().server = a;
    store().serverValid = true;
    return true;
}

void debugLog(const char *fmt, ...) {
    if (!gDebug.load(std::memory_order_relaxed))
        return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // Longer lines are cut to 511 characters.
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "vexolink: %s\n", line);
}

} // namespace vexolink
