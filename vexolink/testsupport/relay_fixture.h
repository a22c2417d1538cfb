// In-process rendezvous and relay server for end-to-end tests of any area.
//
//   vexolink::test::RelayFixture relay;   // starts on a free loopback port
//   ASSERT_TRUE(relay.ok());
//   VEXO_Initialize2(0);                  // sessions now go through it
//
// The constructor points this process's session layer at the relay (and
// sets VEXOLINK_SERVER, so child processes started afterwards use it too).
// It makes a fresh service secret and provisions this process and its
// children with it (VEXOLINK_TEST_SERVICE_SECRET), so simulated cameras
// logged in without a key prove their UIDs with keys made from it.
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
    std::string secretHex() const { return secretHex_; }
    // What a camera with this UID holds: its device key as hex.
    std::string deviceKey(const std::string &uid) const;
    // Stops the relay (to test a vanished server); restart() brings it back on the same port.
    void stop();
    bool restart();

private:
    void release();

    std::unique_ptr<RelayServer> server_;
    int expiryMs_;
    std::string secretHex_;
    unsigned short port_ = 0;
    bool ok_ = false;
    int hold_ = -1; // keeps the port while stopped, so no other socket takes it
};

} // namespace test
} // namespace vexolink
