// Feeds arbitrary datagrams to the relay server's handling. The first byte
// picks one of a few senders (the registered device among them) and may
// stamp a valid header, so every type's parser is reached; a proven device
// and a relay pair give the connect and relay paths state to act on.
#include "crypto.h"
#include "net.h"
#include "relay_server.h"
#include "stamp.h"
#include "wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr char kSecret[] = "00112233445566778899aabbccddeeff";
constexpr char kUid[] = "FUZZ0000000000000002";

vexolink::RelayServer *gRelay = nullptr;
vexolink::wire::Addr gDevice;

// Waits for the next datagram on fd; false when none comes.
bool next(int fd, std::vector<uint8_t> *out) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0)
        return false;
    uint8_t buf[1600];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    out->assign(buf, buf + n);
    return true;
}

bool setUp() {
    using namespace vexolink;
    static RelayServer relay([] {
        RelayOptions o;
        crypto::parseSecret(kSecret, &o.serviceSecret);
        o.maxDevices = 64;
        o.maxPairsPerClient = 8;
        return o;
    }());
    if (relay.start("127.0.0.1:0") != 0)
        abort();
    gRelay = &relay;
    // A real device socket proves kUid, so connect requests find it.
    const int fd = net::openUdp(htonl(INADDR_LOOPBACK), 0, false);
    net::parseHostPort("127.0.0.1:" + std::to_string(net::localPort(fd)), &gDevice);
    uint8_t b[128];
    wire::Writer reg(b, sizeof b);
    reg.header(wire::kRegister);
    reg.text(kUid, wire::kUidSize);
    relay.injectDatagram(b, reg.size(), gDevice.ipBe, gDevice.port);
    std::vector<uint8_t> got;
    if (!next(fd, &got) || wire::typeOf(got.data(), got.size()) != wire::kChallenge)
        abort();
    std::vector<uint8_t> secret;
    crypto::parseSecret(kSecret, &secret);
    const uint8_t *nonce = got.data() + wire::kHeaderSize + wire::kUidSize;
    const crypto::Key pub{1};
    const crypto::Key mac =
        crypto::registrationMac(crypto::deviceKey(secret, kUid), kUid, nonce, pub);
    wire::Writer proof(b, sizeof b);
    proof.header(wire::kRegisterProof);
    proof.text(kUid, wire::kUidSize);
    proof.bytes(nonce, crypto::kNonceSize);
    proof.bytes(pub.data(), pub.size());
    proof.bytes(mac.data(), mac.size());
    relay.injectDatagram(b, proof.size(), gDevice.ipBe, gDevice.port);
    if (relay.stats().devicesOnline != 1)
        abort();
    return true;
}

const uint8_t kTypes[] = {0x01, 0x03, 0x05, 0x10, 0x40, 0x20, 0x30};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size < 1)
        return 0;
    const uint8_t ctl = data[0];
    std::vector<uint8_t> d = stampedDatagram(data, size, kTypes, ctl >> 1);
    // Senders: the device, or one of a few clients on two hosts; ports in
    // the discard range, so answers go nowhere.
    uint32_t ip = gDevice.ipBe;
    uint16_t port = gDevice.port;
    if (ctl & 0x10) {
        ip = htonl(0x7F000001u + ((ctl >> 5) & 1));
        port = static_cast<uint16_t>(9 + (ctl >> 6));
    }
    gRelay->injectDatagram(d.data(), d.size(), ip, port);
    return 0;
}
