// vexolink_bench [--short]: round-trip time, throughput and key frame
// bursts of one session on loopback, on the direct path and through the relay,
// and what sealing and opening one datagram costs.
#include "crypto.h"
#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the receive callbacks and the measuring code, hence atomic. throughput and keyFrame
// set the packet count to zero before they send, and only throughput resets the byte count.
std::atomic<long> gReceived{0};
std::atomic<long> gBytes{0};
std::atomic<long long> gLastNs{0}; // when the last packet came, for the receive rate
std::atomic<int> gEchoSid{-1};

// Counts a delivered packet. A call with a non-zero status carries no packet, so it must leave the
// counters and the time of the last arrival alone.
void count(int, unsigned char, char *, int size, int status) {
    if (status)
        return;
    ++gReceived;
    gBytes += size;
    gLastNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                  .count();
}

// Sends a good packet back on the channel it came in on, which gives roundTrip its answer.
void echo(int sid, unsigned char channel, char *buf, int size, int status) {
    if (!status)
        VEXO_Session_Write(sid, buf, size, channel);
}

std::atomic<bool> gPong{false};
void pong(int, unsigned char, char *, int, int status) {
    if (!status)
        gPong = true;
}

// Opens both ends of one session in this process. Accepting runs on its own thread so that it can
// wait while this thread connects. The caller presets *device to -1, so an id that was never
// written fails the final test.
bool openPair(const char *uid, int *client, int *device) {
    if (VEXO_Device_Login(uid, nullptr, nullptr) != 0)
        return false;
    std::thread acceptor([&] { VEXO_Accept_ByUID(uid, device, 5000, nullptr); });
    *client = VEXO_Get_SessionID();
    const int r = VEXO_Connect_ByUID_Parallel(uid, *client);
    // The join must come before *device is read, because the acceptor thread writes it.
    acceptor.join();
    return r == *client && *device >= 0;
}

// Sends one 64-byte packet at a time and waits for its echo, so at most one timed wait is in
// progress. Rounds without an answer in 200 ms give no sample, and the printed count shows how
// many did.
void roundTrip(int client, int device, int rounds) {
    VEXO_Session_Set_Channel_RcvCb(device, 1, echo, 0);
    VEXO_Session_Set_Channel_RcvCb(client, 1, pong, 0);
    std::vector<double> us;
    char buf[64] = {0};
    for (int i = 0; i < rounds; ++i) {
        // Cleared before the write, since the answer may arrive before the write returns.
        gPong = false;
        const auto t0 = Clock::now();
        VEXO_Session_Write(client, buf, sizeof buf, 1);
        while (!gPong && Clock::now() - t0 < std::chrono::milliseconds(200))
            std::this_thread::yield();
        if (gPong)
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // Sorting turns the percentiles into plain indexes: with 5000 samples the median is element
    // 2500 and p99 is element 4950.
    std::sort(us.begin(), us.end());
    if (us.empty()) {
        printf("  round trip: no answers\n");
        return;
    }
    printf("  round trip (64 B, %zu of %d): median %.0f us, p99 %.0f us\n", us.size(), rounds,
           us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]);
}

// Sends as fast as the session accepts packets, then waits for the rest to arrive. Send time and
// receive time are measured separately.
void throughput(int client, int device, long packets) {
    VEXO_Session_Set_Channel_RcvCb(device, 0, count, 0);
    gReceived = 0;
    gBytes = 0;
    char buf[1334];
    memset(buf, 0x5A, sizeof buf);
    long full = 0;
    const auto t0 = Clock::now();
    for (long i = 0; i < packets; ++i) {
        // A result of 0 means the packet was not taken, so the same packet is tried again and each
        // refusal is counted.
        while (VEXO_Session_Write(client, buf, sizeof buf, 0) == 0) {
            ++full;
            std::this_thread::yield();
        }
    }
    const double sendS = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto until = Clock::now() + std::chrono::seconds(3);
    long last = -1;
    // Ends when all packets are in, after 3 seconds, or when a 50 ms pause brings nothing new, so
    // lost packets don't cost the full wait.
    while (gReceived < packets && Clock::now() < until && last != gReceived) {
        last = gReceived;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Time runs to the last arrival, which keeps the polling pauses out of the rate. The lower
    // bound avoids dividing by zero or a negative time when nothing arrived.
    const double s = std::max(
        1e-6, gLastNs * 1e-9 - std::chrono::duration<double>(t0.time_since_epoch()).count());
    printf("  throughput (1334 B unpaced, %ld packets): sent in %.3f s (%.0f pkt/s, %ld full "
           "answers), "
           "received %ld (%.2f%% lost), %.1f MB/s\n",
           packets, sendS, packets / sendS, full, gReceived.load(),
           100.0 * (packets - gReceived) / packets, gBytes / s / 1e6);
}

// Sends 250 packets back to back without retrying, so a refused packet shows up as missing, just
// like a lost one.
void keyFrame(int client, int device) {
    VEXO_Session_Set_Channel_RcvCb(device, 0, count, 0);
    gReceived = 0;
    char buf[1024 + 24];
    memset(buf, 1, sizeof buf);
    const int packets = 250; // 250 KiB of payload
    const auto t0 = Clock::now();
    for (int i = 0; i < packets; ++i)
        VEXO_Session_Write(client, buf, sizeof buf, 0);
    while (gReceived < packets && Clock::now() - t0 < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    printf("  key frame burst (250 x 1048 B): %ld of %d arrived in %.2f ms\n", gReceived.load(),
           packets, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
}

} // namespace

// Seal on one side, open on the other: the session layer's added work per
// full-size datagram, and a one-session key agreement.
void sealCost(int n) {
    using namespace vexolink::crypto;
    Key key{1}, priv, pub, peerPriv, peerPub, shared;
    SessionKeys keys;
    uint8_t aad[20] = {}, plain[1401] = {}, sealed[1401 + kTagSize], out[1401];
    auto t0 = Clock::now();
    // The loop index is passed as the message counter, so it changes with each sealed datagram.
    for (int i = 1; i <= n; ++i)
        seal(key, static_cast<uint64_t>(i), aad, sizeof aad, plain, sizeof plain, sealed);
    auto t1 = Clock::now();
    for (int i = 1; i <= n; ++i)
        open(key, 1, aad, sizeof aad, sealed, sizeof sealed, out); // fails from 2 on: same work
    auto t2 = Clock::now();
    const int agreements = 200;
    // Each round makes the key pairs of both sides but derives the secret and session keys on one
    // side only.
    for (int i = 0; i < agreements; ++i) {
        newKeyPair(&priv, &pub);
        newKeyPair(&peerPriv, &peerPub);
        sharedSecret(priv, peerPub, &shared);
        sessionKeys(shared, pub, peerPub, 1, "BENCH", &keys);
    }
    auto t3 = Clock::now();
    auto us = [](Clock::duration d, int count) {
        return std::chrono::duration<double, std::micro>(d).count() / count;
    };
    printf("sealing (AES-256-GCM, 1401-byte datagram): seal %.2f us, open %.2f us, "
           "%.0f MB/s sealed\n",
           us(t1 - t0, n), us(t2 - t1, n),
           1401.0 * n / std::chrono::duration<double>(t1 - t0).count() / 1e6);
    printf("key agreement (two X25519 pairs, shared secret, HKDF): %.1f us\n",
           us(t3 - t2, agreements));
}

int main(int argc, char **argv) {
    const bool quick = argc > 1 && !strcmp(argv[1], "--short");
    sealCost(quick ? 20000 : 500000);
    // Lives until main returns, so it outlasts both passes.
    vexolink::test::RelayFixture relay;
    if (!relay.ok()) {
        fprintf(stderr, "cannot start the relay\n");
        return 1;
    }
    const char *uids[2] = {"BENCH000000000000001", "BENCH000000000000002"};
    for (int relayed = 0; relayed < 2; ++relayed) {
        // Set before the library starts; the shutdown at the end of each pass keeps the relay pass
        // from reusing the direct session.
        VEXO_Test_BlockDirect(relayed);
        if (VEXO_Initialize2(0) != 0)
            return 1;
        int c = -1, d = -1;
        if (!openPair(uids[relayed], &c, &d)) {
            fprintf(stderr, "cannot open a session\n");
            return 1;
        }
        st_VexoSessInfo info;
        VEXO_Session_Check(c, &info);
        // The mode reported by the session is printed so that the path really taken can be checked
        // against the label.
        printf("%s path (mode %d):\n", relayed ? "relay" : "direct", info.Mode);
        roundTrip(c, d, quick ? 200 : 5000);
        throughput(c, d, quick ? 20000 : 200000);
        keyFrame(c, d);
        VEXO_DeInitialize();
    }
    return 0;
}
