// Feeds arbitrary datagrams to the session layer's network handling. The
// first byte picks the sender (server or peer) and may stamp a valid header,
// so the parsers behind each type are reached, not only the magic check.
#include "core.h"
#include "crypto.h"
#include "relay_server.h"
#include "stamp.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

bool setUp() {
    static const char kSecret[] = "00112233445566778899aabbccddeeff";
    static vexolink::RelayServer relay([] {
        vexolink::RelayOptions o;
        vexolink::crypto::parseSecret(kSecret, &o.serviceSecret);
        return o;
    }());
    if (relay.start("127.0.0.1:0") != 0)
        abort();
    VEXO_Test_SetServer(relay.address().c_str());
    VEXO_Test_SetServiceSecret(kSecret);
    VEXO_Initialize2(0);
    // A logged-in device with an open session and spare ids, so the device,
    // client and session paths all have state to act on.
    const char *uid = "FUZZ0000000000000001";
    VEXO_Device_Login(uid, nullptr, nullptr);
    int device = -1;
    std::thread acceptor([&] { VEXO_Accept_ByUID(uid, &device, 3000, nullptr); });
    VEXO_Connect_ByUID_Parallel(uid, VEXO_Get_SessionID());
    acceptor.join();
    for (int i = 0; i < 4; ++i)
        VEXO_Get_SessionID();
    // The relay is done once the session is up; its thread's OpenSSL state,
    // which the leak check cannot see, goes with it.
    relay.stop();
    // OpenSSL sets up this thread's cipher state once, on first use: do it
    // now, not inside an input, whose leak check would count it.
    const vexolink::crypto::Key key{};
    uint8_t sealed[vexolink::crypto::kTagSize], none[1];
    vexolink::crypto::seal(key, 1, nullptr, 0, nullptr, 0, sealed);
    vexolink::crypto::open(key, 1, nullptr, 0, sealed, sizeof sealed, none);
    return true;
}

const uint8_t kTypes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0x12, 0x13, 0x20,
                          0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x40, 0x50, 0x51};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size < 1)
        return 0;
    const uint8_t ctl = data[0];
    std::vector<uint8_t> d = stampedDatagram(data, size, kTypes, ctl >> 2);
    vexolink::Core::get().injectDatagram(d.data(), d.size(), (ctl & 2) != 0);
    return 0;
}
