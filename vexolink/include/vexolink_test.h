/*
 * Test hooks of the session layer. Each may be called before or after
 * VEXO_Initialize2 and applies to the whole process; new sessions see the
 * new value. Fault injection from the environment is described in
 * vexolink/README.md; VEXO_Test_SetFaults sets the same values from code.
 */
#ifndef VEXOLINK_TEST_H
#define VEXOLINK_TEST_H

#include "vexolink.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rendezvous server "HOST:PORT" (overrides VEXOLINK_SERVER). */
VEXO_API int VEXO_Test_SetServer(const char *hostPort);
/* Mode reported by VEXO_Session_Check for new sessions; -1: the real one. */
VEXO_API void VEXO_Test_ForceMode(int mode);
/* Library and protocol versions this process reports to its peers; 0, 0
 * restores VEXO_LIBRARY_VERSION and VEXO_PROTOCOL_VERSION. */
VEXO_API void VEXO_Test_SetLocalVersions(unsigned int libraryVersion, unsigned int protocolVersion);
/* NAT type this process reports to its peers (default 0). */
VEXO_API void VEXO_Test_SetNatType(int natType);
/* 1: never send to or accept from a peer directly: only through the relay. */
VEXO_API void VEXO_Test_BlockDirect(int on);
/* Silence after which a session fails with -23 (default 10000 ms). */
VEXO_API void VEXO_Test_SetPeerTimeout(int ms);
/* Time a connect may take before it fails (default 8000 ms). */
VEXO_API void VEXO_Test_SetConnectTimeout(int ms);
/* UDP port the LAN search uses (default 32108, env VEXOLINK_LAN_PORT). */
VEXO_API void VEXO_Test_SetLanPort(unsigned short port);
/* IPv4 address the LAN search probes (default the broadcast address, env
 * VEXOLINK_LAN_TARGET; NULL restores it). */
VEXO_API void VEXO_Test_SetLanTarget(const char *ipv4);
/* on 1: this process sends no heartbeats on the sessions it accepted as
 * device uid (NULL: on every session of the process), so their peers fail
 * with -23 once nothing else is sent; on 0 undoes it (a UID named on stays
 * off until named off; NULL off also clears every UID). Off by default. */
VEXO_API void VEXO_Test_StopHeartbeats(const char *uid, int on);

/* Test provisioning of simulated cameras: a VEXO_Device_Login without a key
 * makes the UID's device key from this service secret (hex; NULL forgets
 * it). Also read from VEXOLINK_TEST_SERVICE_SECRET. A real camera holds only
 * its own key. */
VEXO_API int VEXO_Test_SetServiceSecret(const char *hex);
/* The device key of uid under the service secret hex, as 64 hex digits into
 * out (65 bytes); -5 when either is not valid. */
VEXO_API int VEXO_Test_DeviceKey(const char *secretHex, const char *uid, char *out);

/* Fault injection on session data packets, per direction. */
struct VexoFaultDirection {
    double loss;      /* probability a packet is dropped */
    double burst;     /* mean length of a run of losses (<= 1: independent) */
    double duplicate; /* probability a packet is sent twice */
    double reorder;   /* probability a packet is held back reorderMs */
    int reorderMs;
    int delayMs;  /* fixed delay of every packet */
    int jitterMs; /* plus a random 0..jitterMs */
    /* A bottleneck of rateKbps kbit/s (0: none): packets leave one after the
     * other at that rate; one that would wait more than rateQueueMs (0: 1000)
     * in its queue is dropped. */
    int rateKbps;
    int rateQueueMs;
};
struct VexoFaultConfig {
    unsigned long long seed;
    struct VexoFaultDirection tx;
    struct VexoFaultDirection rx;
    double sendFull; /* probability a write reports a full buffer (0) */
};
VEXO_API void VEXO_Test_SetFaults(const struct VexoFaultConfig *config);
VEXO_API void VEXO_Test_GetFaults(struct VexoFaultConfig *config);

struct VexoTestCounters {
    unsigned long long txPackets; /* data packets written */
    unsigned long long rxPackets; /* data packets received from the network */
    unsigned long long txDropped; /* dropped by injected loss */
    unsigned long long rxDropped;
    unsigned long long txDuplicated;
    unsigned long long rxDuplicated;
    unsigned long long sendFull; /* writes answered 0 */
    unsigned long long unopened; /* data packets whose seal did not open: dropped */
    /* The network thread's batches: recvmmsg calls that read datagrams, the
     * sendmmsg calls that sent what a batch wrote, the datagrams they sent and
     * those the socket refused (lost on the way). */
    unsigned long long recvBatches;
    unsigned long long sendBatches;
    unsigned long long sentInBatches;
    unsigned long long unsentInBatches;
};
VEXO_API void VEXO_Test_GetCounters(struct VexoTestCounters *out);
VEXO_API void VEXO_Test_ResetCounters(void);

/* How many of n packets the loss model drops for this seed and direction
 * (0 tx, 1 rx) when every data packet goes through it in turn: lets a test
 * check a lost count against the seed. */
VEXO_API unsigned long long VEXO_Test_ExpectedLoss(unsigned long long seed, int direction,
                                                   double loss, double burst, unsigned long long n);

#ifdef __cplusplus
}
#endif

#endif /* VEXOLINK_TEST_H */
