/*
 * Runs a relay server inside the test process and points the session layer at it through both test
 * hooks and environment variables. The constructor makes the secret first, because restart()
 * parses it into the options of each new server. The port chosen at the first start is kept in
 * port_; stop() parks a plain socket on it and restart() frees it just before binding again.
 */
#include "relay_fixture.h"

#include "crypto.h"
#include "relay_server.h"
#include "vexolink_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace vexolink {
namespace test {

RelayFixture::RelayFixture(int registrationExpiryMs) : expiryMs_(registrationExpiryMs) {
    uint8_t secret[32];
    crypto::randomBytes(secret, sizeof secret);
    secretHex_ = crypto::toHex(secret, sizeof secret);
    setenv("VEXOLINK_TEST_SERVICE_SECRET", secretHex_.c_str(), 1);
    VEXO_Test_SetServiceSecret(secretHex_.c_str());
    restart();
}

std::string RelayFixture::deviceKey(const std::string &uid) const {
    char key[65] = {};
    VEXO_Test_DeviceKey(secretHex_.c_str(), uid.c_str(), key);
    return key;
}

RelayFixture::~RelayFixture() {
    if (server_)
        server_->stop();
    release();
}

bool RelayFixture::restart() {
    release();
    RelayOptions o;
    o.registrationExpiryMs = expiryMs_;
    crypto::parseSecret(secretHex_, &o.serviceSecret);
    server_ = std::make_unique<RelayServer>(o);
    // port_ is 0 the first time, which lets the system pick a free port; later starts ask for the
    // number stored below, so the address stays the same.
    ok_ = server_->start("127.0.0.1:" + std::to_string(port_)) == 0;
    if (!ok_)
        return false;
    port_ = server_->port();
    const std::string addr = address();
    setenv("VEXOLINK_SERVER", addr.c_str(), 1);
    VEXO_Test_SetServer(addr.c_str());
    return true;
}

void RelayFixture::stop() {
    // A held port means the relay is already stopped; going on would overwrite hold_ and leak its
    // descriptor.
    if (!server_ || hold_ >= 0)
        return;
    server_->stop();
    // Parallel tests bind ports all the time; one of them could take this
    // one before restart(). A bare socket holds it and, unread, stays silent.
    hold_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_);
    // If the port cannot be bound, the socket holds nothing, so it is closed and hold_ returns to
    // -1.
    if (hold_ >= 0 && bind(hold_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        release();
}

void RelayFixture::release() {
    if (hold_ >= 0)
        ::close(hold_);
    hold_ = -1;
}

bool RelayFixture::ok() const {
    return ok_;
}
std::string RelayFixture::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}
unsigned short RelayFixture::port() const {
    return port_;
}
RelayStats RelayFixture::stats() const {
    return server_ ? server_->stats() : RelayStats();
}

} // namespace test
} // namespace vexolink
