// In-process rendezvous and relay server for end-to-end tests of any area.
//
//   vexolink::test::RelayFixture relay;   // starts on a free loopback port
//   ASSERT_TRUE(relay.ok());
//   VEXO_Initialize2(0);                  // sessions now go through it
//
// The constructor points this process's session layer at the relay (and
// sets VEXOLINK_SERVER, so child processes started afterwards use it too).
#pragma once

#include <memory>
#include <string>

namespace vexolink {
class RelayServer;
struct RelayStats;

namespace test {

class RelayFixture {
public:
    // registrationExpiryMs: how soon a silent device is forgotten.
    explicit RelayFixture(int registrationExpiryMs = 5000);
    ~RelayFixture();
    RelayFixture(const RelayFixture &) = delete;
    RelayFixture &operator=(const RelayFixture &) = delete;

    bool ok() const;
    std::string address() const; // "127.0.0.1:PORT"
    unsigned short port() const;
    RelayStats stats() const;
    // Stops the relay (to test a vanished server); restart() brings it back on the same port.
    void stop();
    bool restart();

private:
    void release();

    std::unique_ptr<RelayServer> server_;
    int expiryMs_;
    unsigned short port_ = 0;
    bool ok_ = false;
    int hold_ = -1; // keeps the port while stopped, so no other socket takes it
};

} // namespace test
} // namespace vexolink
