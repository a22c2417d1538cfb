// The handshake against hand-made datagrams: both ends refuse a UID that is
// not the one asked for, so a stale registration never connects a client to
// the wrong camera; malformed datagrams are ignored.
#include "crypto.h"
#include "net.h"
#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

using namespace vexolink;

// A bare UDP socket speaking the wire format by hand.
struct RawPeer {
    int fd = net::openUdp(htonl(INADDR_LOOPBACK), 0, false);
    ~RawPeer() { close(fd); }
    void send(const wire::Addr &to, const wire::Writer &w, const uint8_t *buf) {
        net::sendTo(fd, to, buf, w.size());
    }
    // Next datagram of the given type within timeoutMs; its body in *body.
    bool receive(uint8_t type, std::vector<uint8_t> *body, wire::Addr *from, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[1600];
            sockaddr_in sa{};
            socklen_t sl = sizeof sa;
            const ssize_t n =
                recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&sa), &sl);
            if (n > 0 && wire::typeOf(buf, static_cast<size_t>(n)) == type) {
                body->assign(buf + wire::kHeaderSize, buf + n);
                *from = net::fromSockaddr(sa);
                return true;
            }
        }
        return false;
    }
};

class HandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(relay_.ok());
        ASSERT_TRUE(net::parseHostPort(relay_.address(), &server_));
        ASSERT_EQ(VEXO_Initialize2(0), 0);
    }
    void TearDown() override { VEXO_DeInitialize(); }
    // Finds a device's address the way a client does: through the server.
    bool findDevice(RawPeer &client, const char *uid, uint32_t conn, wire::Addr *device) {
        uint8_t buf[128];
        wire::Writer req(buf, sizeof buf);
        req.header(wire::kConnectReq);
        req.text(uid, wire::kUidSize);
        req.u32(conn);
        client.send(server_, req, buf);
        std::vector<uint8_t> body;
        wire::Addr from;
        if (!client.receive(wire::kConnectInfo, &body, &from, 5000))
            return false;
        wire::Reader info(body.data(), body.size());
        info.u32();
        info.u32();
        *device = info.addr();
        return true;
    }
    // Registers uid from a raw socket, proven with its device key, and the
    // public key given.
    bool registerAs(RawPeer &peer, const char *uid, const crypto::Key &publicKey) {
        uint8_t buf[128];
        wire::Writer reg(buf, sizeof buf);
        reg.header(wire::kRegister);
        reg.text(uid, wire::kUidSize);
        peer.send(server_, reg, buf);
        std::vector<uint8_t> body;
        wire::Addr from;
        if (!peer.receive(wire::kChallenge, &body, &from, 5000))
            return false;
        wire::Reader r(body.data(), body.size());
        r.text(wire::kUidSize);
        uint8_t nonce[crypto::kNonceSize];
        r.bytes(nonce, sizeof nonce);
        std::vector<uint8_t> key;
        crypto::fromHex(relay_.deviceKey(uid), &key);
        crypto::Key deviceKey;
        std::copy(key.begin(), key.end(), deviceKey.begin());
        const crypto::Key mac = crypto::registrationMac(deviceKey, uid, nonce, publicKey);
        wire::Writer proof(buf, sizeof buf);
        proof.header(wire::kRegisterProof);
        proof.text(uid, wire::kUidSize);
        proof.bytes(nonce, sizeof nonce);
        proof.bytes(publicKey.data(), publicKey.size());
        proof.bytes(mac.data(), mac.size());
        peer.send(server_, proof, buf);
        return peer.receive(wire::kRegisterAck, &body, &from, 5000);
    }
    test::RelayFixture relay_;
    wire::Addr server_;
};

// A client's hello, with a public key of its own.
void writeHello(wire::Writer &w, uint32_t conn, const char *uid) {
    crypto::Key priv, pub;
    crypto::newKeyPair(&priv, &pub);
    w.header(wire::kHello);
    w.u32(conn);
    w.text(uid, wire::kUidSize);
    w.u32(VEXO_LIBRARY_VERSION);
    w.u32(VEXO_PROTOCOL_VERSION);
    w.u8(0);
    w.bytes(pub.data(), pub.size());
}

// The device's answer to a hello, sealed with a key of the sender's choice.
void writeAck(wire::Writer &w, uint32_t clientConn, const char *uid, const crypto::Key &key) {
    w.header(wire::kHelloAck);
    w.u32(clientConn);
    w.u32(12345);
    w.text(uid, wire::kUidSize);
    w.u32(VEXO_LIBRARY_VERSION);
    w.u32(VEXO_PROTOCOL_VERSION);
    w.u8(0);
    w.u8(0);
    uint8_t tag[crypto::kTagSize];
    crypto::seal(key, 0, nullptr, 0, nullptr, 0, tag);
    w.bytes(tag, sizeof tag);
}

TEST_F(HandshakeTest, ClientRefusesADeviceAnsweringWithAnotherUid) {
    RawPeer fake;
    ASSERT_TRUE(registerAs(fake, "STALE000000000000001", crypto::Key{9}));
    std::atomic<int> result{1};
    const int sid = VEXO_Get_SessionID();
    std::thread connector(
        [&] { result = VEXO_Connect_ByUID_Parallel("STALE000000000000001", sid); });
    // Answer the client's hello as a different camera would.
    std::vector<uint8_t> body;
    wire::Addr from;
    ASSERT_TRUE(fake.receive(wire::kHello, &body, &from, 5000));
    wire::Reader r(body.data(), body.size());
    const uint32_t clientConn = r.u32();
    uint8_t buf[128];
    wire::Writer ack(buf, sizeof buf);
    writeAck(ack, clientConn, "OTHER000000000000001", crypto::Key{});
    fake.send(from, ack, buf);
    connector.join();
    EXPECT_EQ(result.load(), VEXO_ER_UID_MISMATCH);
}

// The device registered its public key; an answer that is not sealed under
// the session keys only that key's holder can agree on does not connect the
// client, even with the right UID.
TEST_F(HandshakeTest, ClientConnectsOnlyToTheHolderOfTheRegisteredKey) {
    RawPeer fake;
    crypto::Key devicePrivate, devicePublic;
    ASSERT_TRUE(crypto::newKeyPair(&devicePrivate, &devicePublic));
    const char *uid = "KEYED000000000000001";
    ASSERT_TRUE(registerAs(fake, uid, devicePublic));
    VEXO_Test_SetConnectTimeout(1500);
    std::atomic<int> result{1};
    const int sid = VEXO_Get_SessionID();
    std::thread connector([&] { result = VEXO_Connect_ByUID_Parallel(uid, sid); });
    std::vector<uint8_t> body;
    wire::Addr from;
    ASSERT_TRUE(fake.receive(wire::kHello, &body, &from, 5000));
    wire::Reader r(body.data(), body.size());
    const uint32_t clientConn = r.u32();
    uint8_t buf[128];
    wire::Writer ack(buf, sizeof buf);
    writeAck(ack, clientConn, uid, crypto::Key{5});
    fake.send(from, ack, buf);
    connector.join();
    VEXO_Test_SetConnectTimeout(8000);
    EXPECT_EQ(result.load(), VEXO_ER_TIMEOUT);
}

TEST_F(HandshakeTest, DeviceRefusesAHelloForAUidItDoesNotHave) {
    ASSERT_EQ(VEXO_Device_Login("REAL0000000000000001", nullptr, nullptr), 0);
    RawPeer client;
    wire::Addr device;
    ASSERT_TRUE(findDevice(client, "REAL0000000000000001", 777, &device));
    uint8_t buf[128];
    std::vector<uint8_t> body;
    wire::Addr from;

    wire::Writer hello(buf, sizeof buf);
    writeHello(hello, 777, "WRONG000000000000001");
    client.send(device, hello, buf);
    ASSERT_TRUE(client.receive(wire::kHelloReject, &body, &from, 5000));
    wire::Reader rej(body.data(), body.size());
    EXPECT_EQ(rej.u32(), 777u);
    EXPECT_EQ(static_cast<int>(rej.u32()), VEXO_ER_UID_MISMATCH);
    st_VexoDeviceStatus st;
    VEXO_Get_Device_Status(&st);
    EXPECT_EQ(st.ConnectionsWaiting, 0);
}

// A copy of a hello that arrives after its session was accepted and closed
// (a retry still on its way on a loaded machine) is no new client: were it
// left waiting, the next accept would hand out a session nobody is at.
TEST_F(HandshakeTest, ALateHelloOfAClosedSessionIsNotAcceptedAgain) {
    const char *uid = "REAL0000000000000003";
    ASSERT_EQ(VEXO_Device_Login(uid, nullptr, nullptr), 0);
    RawPeer client;
    wire::Addr device;
    ASSERT_TRUE(findDevice(client, uid, 881, &device));
    uint8_t buf[128];
    std::vector<uint8_t> body;
    wire::Addr from;
    auto hello = [&](uint32_t conn) {
        wire::Writer w(buf, sizeof buf);
        writeHello(w, conn, uid);
        client.send(device, w, buf);
    };
    auto waiting = [] {
        st_VexoDeviceStatus st;
        VEXO_Get_Device_Status(&st);
        return st.ConnectionsWaiting;
    };
    hello(881);
    int sid = -1;
    ASSERT_EQ(VEXO_Accept_ByUID(uid, &sid, 5000, nullptr), 0);
    ASSERT_EQ(VEXO_Session_Close(sid), 0);
    hello(881); // the late copy
    hello(882); // a new client behind it: once it waits, the copy was handled
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waiting() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(waiting(), 1);
    ASSERT_EQ(VEXO_Accept_ByUID(uid, &sid, 0, nullptr), 0);
    EXPECT_EQ(waiting(), 0);
}

TEST_F(HandshakeTest, MalformedDatagramsAreIgnored) {
    ASSERT_EQ(VEXO_Device_Login("REAL0000000000000002", nullptr, nullptr), 0);
    int dsid = -1;
    std::thread acceptor([&] { VEXO_Accept_ByUID(nullptr, &dsid, 5000, nullptr); });
    const int c = VEXO_Get_SessionID();
    ASSERT_EQ(VEXO_Connect_ByUID_Parallel("REAL0000000000000002", c), c);
    acceptor.join();
    st_VexoSessInfo info;
    ASSERT_EQ(VEXO_Session_Check(c, &info), 0);
    wire::Addr device;
    ASSERT_TRUE(net::parseHostPort(
        std::string(info.RemoteIP) + ":" + std::to_string(info.RemotePort), &device));

    RawPeer junk;
    std::mt19937 rng(42);
    uint8_t buf[1600];
    for (int i = 0; i < 3000; ++i) {
        const size_t len = rng() % sizeof buf;
        for (size_t k = 0; k < len; ++k)
            buf[k] = static_cast<uint8_t>(rng());
        if (len >= 4 && (i % 2) == 0) {
            // A valid header with a random body reaches the parsers.
            buf[0] = 'V';
            buf[1] = 'X';
            buf[2] = static_cast<uint8_t>(std::vector<int>{0x01, 0x02, 0x04, 0x11, 0x12, 0x13, 0x20,
                                                           0x21, 0x22, 0x30, 0x31, 0x32, 0x33, 0x40,
                                                           0x50, 0x51}[rng() % 16]);
            buf[3] = 1;
        }
        net::sendTo(junk.fd, device, buf, len);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(VEXO_Check_Session_Status(c), 0);
    EXPECT_EQ(VEXO_Check_Session_Status(dsid), 0);
    EXPECT_EQ(VEXO_Session_Write(c, "still", 5, 0), 5);
}

} // namespace
