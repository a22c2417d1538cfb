// Device side of the two-process tests:
//   vexolink_peer UID PER_CHANNEL [PACE_US]
// logs in UID, prints "READY", accepts one session, sends PER_CHANNEL test
// packets on each of channels 0 and 5 (PACE_US apart; 0: in bursts of 32),
// counts what arrives, and when the
// client closes prints "RECEIVED <ch0> <ch5> <bad> SENT <n> DROPPED <d>".
// SIGTERM closes the session and ends the process cleanly.
#include "pattern.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <thread>

namespace {

std::atomic<bool> gTerm{false};
std::atomic<int> gStatus{0};
std::atomic<long> gGot[2];
std::atomic<long> gBad{0};
std::set<long> gSeen[2]; // only touched on the network thread

void onTerm(int) {
    gTerm = true;
}

void onRecv(int, unsigned char channel, char *buf, int size, int status) {
    if (status) {
        gStatus = status;
        return;
    }
    const int slot = channel == 0 ? 0 : 1;
    const long index = vxtest::checkPacket(buf, size, channel);
    if (index < 0) {
        ++gBad;
        return;
    }
    if (gSeen[slot].insert(index).second)
        ++gGot[slot];
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: vexolink_peer UID PER_CHANNEL [PACE_US]\n");
        return 2;
    }
    const char *uid = argv[1];
    const long perChannel = atol(argv[2]);
    const long paceUs = argc == 4 ? atol(argv[3]) : 0;
    signal(SIGTERM, onTerm);
    if (VEXO_Initialize2(0) != 0 || VEXO_Device_Login(uid, nullptr, nullptr) != 0) {
        fprintf(stderr, "vexolink_peer: cannot log in %s\n", uid);
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    int sid = -1;
    while (sid < 0 && !gTerm) {
        if (VEXO_Accept(&sid) != 0)
            sid = -1;
    }
    if (sid >= 0) {
        VEXO_Session_Set_Channel_RcvCb(sid, 0, onRecv, 0);
        VEXO_Session_Set_Channel_RcvCb(sid, 5, onRecv, 0);
        st_VexoSessInfo info;
        VEXO_Session_Check(sid, &info);
        printf("ACCEPTED %d MODE %d\n", sid, info.Mode);
        fflush(stdout);
        // Let the client see the handshake answer before data overtakes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char buf[vxtest::kMaxSize];
        long sent = 0;
        for (long i = 0; i < perChannel && !gTerm && !gStatus; ++i) {
            for (unsigned char ch : {0, 5}) {
                const int n = vxtest::makePacket(static_cast<uint32_t>(i), ch, buf);
                int r;
                while ((r = VEXO_Session_Write(sid, buf, n, ch)) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (r > 0)
                    ++sent;
            }
            if (paceUs > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(paceUs));
            else if (i % 32 == 31)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!gTerm && !gStatus && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        VexoTestCounters c;
        VEXO_Test_GetCounters(&c);
        printf("RECEIVED %ld %ld %ld SENT %ld DROPPED %llu STATUS %d\n", gGot[0].load(),
               gGot[1].load(), gBad.load(), sent, c.txDropped, gStatus.load());
        fflush(stdout);
        VEXO_Session_Close(sid);
    }
    VEXO_DeInitialize();
    return 0;
}
