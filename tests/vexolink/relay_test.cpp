// The rendezvous and relay server against hand-made datagrams.
#include "crypto.h"
#include "net.h"
#include "relay_server.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace vexolink;

// How long an expected answer may take on a loaded machine; waits for
// answers that must not come stay short.
constexpr int kAnswerMs = 3000;

struct Sock {
    // host: the last byte of a loopback address, so tests have several hosts.
    explicit Sock(int host = 1)
        : fd(net::openUdp(htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(host)), 0, false)),
          ip("127.0.0." + std::to_string(host)) {}
    ~Sock() { close(fd); }
    int fd;
    std::string ip;
    wire::Addr addr() const {
        wire::Addr a;
        net::parseHostPort(ip + ":" + std::to_string(net::localPort(fd)), &a);
        return a;
    }
    // The next datagram of type (or of also, when given); others are skipped.
    bool receive(uint8_t type, std::vector<uint8_t> *whole, int timeoutMs, uint8_t also = 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            uint8_t buf[1600];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            const uint8_t t = n > 0 ? wire::typeOf(buf, static_cast<size_t>(n)) : 0;
            if (t && (t == type || t == also)) {
                whole->assign(buf, buf + n);
                return true;
            }
        }
        return false;
    }
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        startServer([](RelayOptions &o) { o.registrationExpiryMs = 300; });
    }
    template <typename F> void startServer(F tune) {
        RelayOptions o;
        crypto::parseSecret(kSecret, &o.serviceSecret);
        tune(o);
        server_ = std::make_unique<RelayServer>(o);
        ASSERT_EQ(server_->start("127.0.0.1:0"), 0);
        ASSERT_TRUE(net::parseHostPort(server_->address(), &addr_));
    }
    static constexpr const char *kSecret = "0123456789abcdef0123456789abcdef";
    static crypto::Key keyOf(const char *uid) {
        std::vector<uint8_t> secret;
        crypto::parseSecret(kSecret, &secret);
        return crypto::deviceKey(secret, uid);
    }
    // A bare registration or keep-alive.
    void regUnproven(Sock &s, const char *uid) {
        uint8_t b[64];
        wire::Writer w(b, sizeof b);
        w.header(wire::kRegister);
        w.text(uid, wire::kUidSize);
        net::sendTo(s.fd, addr_, b, w.size());
    }
    // Answers the challenge that a registration gets with key (the UID's own
    // by default); the proof sent is kept in *proof.
    bool answerChallenge(Sock &s, const char *uid, const crypto::Key &key,
                         std::vector<uint8_t> *proof = nullptr,
                         const crypto::Key &publicKey = crypto::Key{7}) {
        std::vector<uint8_t> got;
        if (!s.receive(wire::kChallenge, &got, kAnswerMs))
            return false;
        return prove(s, got, uid, key, proof, publicKey);
    }
    bool prove(Sock &s, const std::vector<uint8_t> &got, const char *uid, const crypto::Key &key,
               std::vector<uint8_t> *proof, const crypto::Key &publicKey) {
        wire::Reader r(got.data() + wire::kHeaderSize, got.size() - wire::kHeaderSize);
        EXPECT_EQ(r.text(wire::kUidSize), uid);
        uint8_t nonce[crypto::kNonceSize];
        r.bytes(nonce, sizeof nonce);
        const crypto::Key mac = crypto::registrationMac(key, uid, nonce, publicKey);
        uint8_t b[128];
        wire::Writer w(b, sizeof b);
        w.header(wire::kRegisterProof);
        w.text(uid, wire::kUidSize);
        w.bytes(nonce, sizeof nonce);
        w.bytes(publicKey.data(), publicKey.size());
        w.bytes(mac.data(), mac.size());
        net::sendTo(s.fd, addr_, b, w.size());
        if (proof)
            proof->assign(b, b + w.size());
        return true;
    }
    // A camera's registration or keep-alive: a challenge, when one comes, is
    // answered with its key; the acknowledgement is left for the caller.
    void reg(Sock &s, const char *uid) {
        regUnproven(s, uid);
        std::vector<uint8_t> got;
        if (!s.receive(wire::kChallenge, &got, kAnswerMs, wire::kRegisterAck))
            return;
        if (wire::typeOf(got.data(), got.size()) == wire::kChallenge)
            prove(s, got, uid, keyOf(uid), nullptr, crypto::Key{7});
        else
            regUnproven(s, uid); // answered at once: ask again for the caller to see
    }
    void connectReq(Sock &s, const char *uid, uint32_t conn) {
        uint8_t b[64];
        wire::Writer w(b, sizeof b);
        w.header(wire::kConnectReq);
        w.text(uid, wire::kUidSize);
        w.u32(conn);
        net::sendTo(s.fd, addr_, b, w.size());
    }
    // A heartbeat wrapped for the relay through pair id.
    void relayed(Sock &from, uint32_t id, uint8_t fromClient) {
        uint8_t b[64];
        wire::Writer w(b, sizeof b);
        w.header(wire::kRelay);
        w.u32(id);
        w.u8(fromClient);
        w.header(wire::kHeartbeat);
        w.u32(1);
        w.u32(2);
        net::sendTo(from.fd, addr_, b, w.size());
    }
    std::unique_ptr<RelayServer> server_;
    wire::Addr addr_;
};

TEST_F(RelayTest, RegistrationIsAnsweredAndExpiresWithoutKeepAlives) {
    Sock device, client;
    std::vector<uint8_t> got;
    reg(device, "DEV00000000000000001");
    ASSERT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    connectReq(client, "DEV00000000000000001", 9);
    EXPECT_TRUE(client.receive(wire::kConnectInfo, &got, kAnswerMs));
    EXPECT_TRUE(device.receive(wire::kIncoming, &got, kAnswerMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    connectReq(client, "DEV00000000000000001", 10);
    EXPECT_TRUE(client.receive(wire::kNotFound, &got, kAnswerMs));
    EXPECT_EQ(server_->stats().devicesOnline, 0);
}

TEST_F(RelayTest, RelaysOnlyBetweenTheTwoEndsOfAPair) {
    Sock device, client, stranger;
    std::vector<uint8_t> got;
    reg(device, "DEV00000000000000002");
    ASSERT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    connectReq(client, "DEV00000000000000002", 11);
    ASSERT_TRUE(client.receive(wire::kConnectInfo, &got, kAnswerMs));
    wire::Reader r(got.data() + wire::kHeaderSize, got.size() - wire::kHeaderSize);
    EXPECT_EQ(r.u32(), 11u);
    const uint32_t relayId = r.u32();
    EXPECT_EQ(r.addr(), device.addr());

    relayed(client, relayId, 1);
    EXPECT_TRUE(device.receive(wire::kRelay, &got, kAnswerMs));
    relayed(device, relayId, 0);
    EXPECT_TRUE(client.receive(wire::kRelay, &got, kAnswerMs));
    relayed(stranger, relayId, 1); // not the client of this pair
    relayed(stranger, relayId, 0);
    EXPECT_FALSE(device.receive(wire::kRelay, &got, 200));
    EXPECT_FALSE(client.receive(wire::kRelay, &got, 10));
    // Nothing answers a refusal: wait for the server to have counted both.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    while (server_->stats().refused < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server_->stats().refused, 2u);
}

TEST_F(RelayTest, AUidGoesOnlyToAnAddressThatProvesIt) {
    // Long enough that a loaded machine never delays the camera's own
    // keep-alives past it.
    startServer([](RelayOptions &o) { o.registrationExpiryMs = 5000; });
    Sock device, forger, client, restarted;
    std::vector<uint8_t> got;
    const char *uid = "DEV00000000000000003";
    const crypto::Key cameraPublic{42, 1, 2};
    regUnproven(device, uid);
    ASSERT_TRUE(answerChallenge(device, uid, keyOf(uid), nullptr, cameraPublic));
    ASSERT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    auto deviceSeen = [&](uint32_t conn) {
        connectReq(client, uid, conn);
        EXPECT_TRUE(client.receive(wire::kConnectInfo, &got, kAnswerMs));
        wire::Reader r(got.data() + wire::kHeaderSize, got.size() - wire::kHeaderSize);
        r.u32();
        r.u32();
        const wire::Addr at = r.addr();
        crypto::Key vouched;
        r.bytes(vouched.data(), vouched.size());
        EXPECT_TRUE(r.ok());
        return std::make_pair(at, vouched);
    };
    // Whoever else asks for the UID is challenged; a wrong key, another
    // UID's key or the camera's own proof sent again from elsewhere is refused.
    std::vector<uint8_t> cameraProof;
    regUnproven(device, "DEV00000000000000009");
    ASSERT_TRUE(answerChallenge(device, "DEV00000000000000009", keyOf("DEV00000000000000009"),
                                &cameraProof));
    ASSERT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    const crypto::Key wrongKey{1, 2, 3};
    const crypto::Key otherKey = keyOf("DEV00000000000000009");
    for (const crypto::Key *key : {&wrongKey, &otherKey}) {
        regUnproven(forger, uid);
        ASSERT_TRUE(answerChallenge(forger, uid, *key));
        EXPECT_FALSE(forger.receive(wire::kRegisterAck, &got, 100));
    }
    net::sendTo(forger.fd, addr_, cameraProof.data(), cameraProof.size());
    EXPECT_FALSE(forger.receive(wire::kRegisterAck, &got, 100));
    // Nor does the camera's silence beyond a few seconds hand the UID over:
    // clients still get the camera and the key it registered.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    regUnproven(forger, uid);
    EXPECT_FALSE(forger.receive(wire::kRegisterAck, &got, 200));
    EXPECT_GE(server_->stats().registrationsRefused, 3u);
    auto seen = deviceSeen(21);
    EXPECT_EQ(seen.first, device.addr());
    EXPECT_EQ(seen.second, cameraPublic);
    // The camera restarted on a new port proves its UID and has it at once,
    // with its new key.
    const crypto::Key newPublic{43};
    regUnproven(restarted, uid);
    ASSERT_TRUE(answerChallenge(restarted, uid, keyOf(uid), nullptr, newPublic));
    EXPECT_TRUE(restarted.receive(wire::kRegisterAck, &got, kAnswerMs));
    seen = deviceSeen(22);
    EXPECT_EQ(seen.first, restarted.addr());
    EXPECT_EQ(seen.second, newPublic);
}

TEST_F(RelayTest, UnprovenRegistrationsLeaveNoState) {
    Sock flooder;
    std::vector<uint8_t> got;
    for (int i = 0; i < 2000; ++i) {
        const std::string uid = "FAKE" + std::to_string(100000 + i);
        regUnproven(flooder, uid.c_str());
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    while (server_->stats().challenges < 2000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server_->stats().devicesOnline, 0);
    // and a real camera registers after them.
    Sock device;
    reg(device, "DEV00000000000000010");
    EXPECT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
}

TEST(RelayStartTest, NeedsAServiceSecret) {
    struct Case {
        const char *secret;
        int result;
    } cases[] = {{"", -1}, {"00112233", -1}, {"00112233445566778899aabbccddeeff", 0}};
    for (const Case &c : cases) {
        RelayOptions o;
        crypto::parseSecret(c.secret, &o.serviceSecret);
        RelayServer server(o);
        EXPECT_EQ(server.start("127.0.0.1:0"), c.result) << c.secret;
    }
}

TEST_F(RelayTest, TablesAreBounded) {
    startServer([](RelayOptions &o) {
        o.maxDevices = 2;
        o.maxPairsPerClient = 2;
    });
    Sock device, flooder, client(2);
    std::vector<uint8_t> got;
    reg(device, "DEV00000000000000004");
    ASSERT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    reg(device, "DEV00000000000000005");
    ASSERT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    reg(device, "DEV00000000000000006"); // the table is full
    EXPECT_FALSE(device.receive(wire::kRegisterAck, &got, 200));
    reg(device, "DEV00000000000000004"); // a known UID still refreshes
    EXPECT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    EXPECT_EQ(server_->stats().devicesOnline, 2);

    // One sender holds at most two pairs: a third one replaces its least
    // recently used, and a repeated request keeps its pair.
    auto pairFor = [&](Sock &from, uint32_t conn) {
        connectReq(from, "DEV00000000000000004", conn);
        if (!from.receive(wire::kConnectInfo, &got, kAnswerMs))
            return 0u;
        wire::Reader r(got.data() + wire::kHeaderSize, got.size() - wire::kHeaderSize);
        r.u32();
        return r.u32();
    };
    const uint32_t first = pairFor(flooder, 31);
    const uint32_t second = pairFor(flooder, 32);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pairFor(flooder, 31), first); // now the more recent one
    const uint32_t third = pairFor(flooder, 33);
    ASSERT_NE(third, 0u);
    EXPECT_NE(pairFor(client, 34), 0u); // others are not shut out
    auto relays = [&](uint32_t id, int timeoutMs) {
        relayed(flooder, id, 1);
        return device.receive(wire::kRelay, &got, timeoutMs);
    };
    EXPECT_TRUE(relays(first, kAnswerMs));
    EXPECT_FALSE(relays(second, 300));
    EXPECT_TRUE(relays(third, kAnswerMs));
}

// Pairs are counted per host, whatever its ports: more sockets buy a flooder
// nothing. A full table takes from the host holding the most, so others
// still connect.
TEST_F(RelayTest, AFloodingHostLosesItsOwnPairsFirst) {
    startServer([](RelayOptions &o) {
        o.maxPairs = 6;
        o.maxPairsPerClient = 4;
    });
    Sock device;
    std::vector<uint8_t> got;
    reg(device, "DEV00000000000000011");
    ASSERT_TRUE(device.receive(wire::kRegisterAck, &got, kAnswerMs));
    uint32_t conn = 100;
    auto pairFor = [&](Sock &from) {
        connectReq(from, "DEV00000000000000011", ++conn);
        if (!from.receive(wire::kConnectInfo, &got, kAnswerMs))
            return 0u;
        wire::Reader r(got.data() + wire::kHeaderSize, got.size() - wire::kHeaderSize);
        r.u32();
        return r.u32();
    };
    auto relays = [&](Sock &from, uint32_t id) {
        relayed(from, id, 1);
        return device.receive(wire::kRelay, &got, 300);
    };
    // One host, three sockets, four pairs each asked for: it keeps four.
    Sock f1, f2, f3;
    std::vector<std::pair<Sock *, uint32_t>> flood;
    for (Sock *s : {&f1, &f2, &f3})
        for (int i = 0; i < 4; ++i) {
            flood.push_back({s, pairFor(*s)});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    int live = 0;
    for (auto &[s, id] : flood)
        live += relays(*s, id);
    EXPECT_EQ(live, 4);
    // Two other hosts fill the table; a third still gets a pair, from the
    // flooder's share, and the second host keeps both of its own.
    Sock other(2), third(3);
    const uint32_t o1 = pairFor(other), o2 = pairFor(other);
    ASSERT_NE(o1, 0u);
    ASSERT_NE(o2, 0u);
    const uint32_t t1 = pairFor(third);
    ASSERT_NE(t1, 0u);
    EXPECT_TRUE(relays(third, t1));
    EXPECT_TRUE(relays(other, o1));
    EXPECT_TRUE(relays(other, o2));
    EXPECT_GE(server_->stats().evicted, 1u);
}

TEST_F(RelayTest, TakenPortFailsToStart) {
    RelayServer second;
    EXPECT_NE(second.start(server_->address()), 0);
    EXPECT_NE(second.start("not-an-address"), 0);
}

} // namespace
