// vexolink-demo: a device and a client in one process, talking through the
// relay server at VEXOLINK_SERVER on channels 0 and 5.
#include "vexolink.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

namespace {

constexpr const char *kUid = "DEMO0000000000000001";
constexpr int kPackets = 20;
// Raised in callbacks on the library's network thread and read by main, hence atomic.
std::atomic<int> gDeviceGot{0};
std::atomic<int> gClientGot{0};

// Runs on the network thread under the library's lock, so it must stay short. A nonzero status
// means the session failed; buf is null then, so it returns before touching it.
void deviceRecv(int sid, unsigned char channel, char *buf, int size, int status) {
    if (status != 0)
        return;
    ++gDeviceGot;
    if (gDeviceGot <= 3 || gDeviceGot == 2 * kPackets)
        printf("device: session %d channel %u got %d bytes \"%.*s\"\n", sid, channel, size, size,
               buf);
    // Answer from inside the callback.
    char reply[64];
    // The packets are sent without their terminator, so the precision limits the read. Five bytes
    // of "echo " plus at most 40 of the packet make 45, which fits reply, so n is the true length.
    const int n = snprintf(reply, sizeof reply, "echo %.*s", size > 40 ? 40 : size, buf);
    VEXO_Session_Write(sid, reply, n, channel);
}

void clientRecv(int sid, unsigned char channel, char *buf, int size, int status) {
    if (status != 0) {
        printf("client: session %d failed with %d\n", sid, status);
        return;
    }
    ++gClientGot;
    if (gClientGot <= 3 || gClientGot == 2 * kPackets)
        printf("client: session %d channel %u got %d bytes \"%.*s\"\n", sid, channel, size, size,
               buf);
}

} // namespace

int main() {
    unsigned version = 0;
    VEXO_Get_Version(&version);
    printf("vexolink-demo: library %08x\n", version);
    int r = VEXO_Initialize2(0);
    if (r != 0) {
        fprintf(stderr, "VEXO_Initialize2: %d\n", r);
        return 1;
    }
    if ((r = VEXO_Device_Login(kUid, nullptr, nullptr)) != 0) {
        fprintf(stderr, "VEXO_Device_Login: %d (is vexolink-relay running at VEXOLINK_SERVER?)\n",
                r);
        VEXO_DeInitialize();
        return 1;
    }
    printf("device %s logged in\n", kUid);

    std::atomic<int> deviceSid{-1};
    // Accepting runs beside the connect, which blocks main. Each VEXO_Accept waits at most 1 s, so
    // ten tries outlast the default connect limit of 8 s.
    std::thread device([&] {
        int sid = -1;
        for (int i = 0; i < 10 && sid < 0; ++i) {
            if (VEXO_Accept(&sid) != 0)
                sid = -1;
        }
        if (sid >= 0) {
            VEXO_Session_Set_Channel_RcvCb(sid, 0, deviceRecv, 0);
            VEXO_Session_Set_Channel_RcvCb(sid, 5, deviceRecv, 0);
        }
        deviceSid = sid;
    });

    const int sid = VEXO_Get_SessionID();
    // Set before connecting, so the first echo already finds a receiver.
    VEXO_Session_Set_Channel_RcvCb(sid, 0, clientRecv, 0);
    VEXO_Session_Set_Channel_RcvCb(sid, 5, clientRecv, 0);
    r = VEXO_Connect_ByUID_Parallel(kUid, sid);
    // After the join deviceSid is final: a session id, or -1 when nothing was accepted.
    device.join();
    if (r < 0 || deviceSid < 0) {
        fprintf(stderr, "connect: %d, accept sid %d\n", r, deviceSid.load());
        VEXO_DeInitialize();
        return 1;
    }
    st_VexoSessInfo info;
    VEXO_Session_Check(sid, &info);
    printf("client: connected to %s mode %d peer %s:%u version %08x protocol %u\n", info.UID,
           info.Mode, info.RemoteIP, info.RemotePort, info.PeerLibraryVersion,
           info.PeerProtocolVersion);

    for (int i = 0; i < kPackets; ++i) {
        char msg[32];
        const int n = snprintf(msg, sizeof msg, "packet %d", i);
        for (unsigned char ch : {0, 5}) {
            // Zero means the send buffer is full, so wait and try again; a negative result ends
            // the loop, so a dead session cannot hang it.
            while (VEXO_Session_Write(sid, msg, n, ch) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Packets may be lost, so the wait for all 40 echoes (20 packets on two channels) is bounded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (gClientGot < 2 * kPackets && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printf("device got %d, client got %d echoes of %d\n", gDeviceGot.load(), gClientGot.load(),
           2 * kPackets);

    VEXO_Session_Close(sid);
    // Gives the network thread time to take in the close, so that the device side can report -22.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printf("device side after the client closed: status %d\n",
           VEXO_Check_Session_Status(deviceSid));
    VEXO_Session_Close(deviceSid);
    VEXO_DeInitialize();
    return gClientGot > 0 ? 0 : 1;
}
