#include "relay_fixture.h"

#include "../relay/relay_server.h"
#include "vexolink_test.h"

#include <cstdlib>

namespace vexolink {
namespace test {

RelayFixture::RelayFixture(int registrationExpiryMs) : expiryMs_(registrationExpiryMs) {
    restart();
}

RelayFixture::~RelayFixture() {
    stop();
}

bool RelayFixture::restart() {
    RelayOptions o;
    o.registrationExpiryMs = expiryMs_;
    server_ = std::make_unique<RelayServer>(o);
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
    if (server_)
        server_->stop();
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
