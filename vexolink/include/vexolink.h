/*
 * Vexolink: peer-to-peer sessions over UDP, reached by device UID through a
 * rendezvous and relay server (vexolink-relay).
 *
 * One process may log in several device UIDs and act as a client at the
 * same time; everything goes through one UDP socket per process.
 *
 * Delivery on a session is unreliable and unordered, one written packet is
 * one datagram, and every received packet is handed over whole.
 *
 * Threads: one network thread per process reads the socket in batches
 * (recvmmsg) and runs the receive and status callbacks of each batch right
 * after it, on itself, while it holds the process-wide re-entrant lock
 * (VEXO_Session_Lock). What those callbacks write leaves together (sendmmsg)
 * once the batch's callbacks are done; a write from any other thread leaves
 * at once. Close callbacks run on the thread that closes (VEXO_Session_Close,
 * VEXO_DeInitialize), also under the lock.
 *
 * From inside a callback (on the network thread) every call may be made
 * except those that wait for the network thread: VEXO_DeInitialize,
 * VEXO_Connect_ByUID_Parallel, VEXO_Device_Login and a VEXO_Accept or
 * VEXO_Accept_ByUID that would wait; there they return -5 at once. Nor
 * should another thread make those calls while it holds VEXO_Session_Lock.
 * A callback holds up every session's reading while it runs: keep it short.
 *
 * Settings: VEXOLINK_SERVER=HOST:PORT (default 127.0.0.1:32100); further test
 * settings and fault injection are in vexolink/README.md and vexolink_test.h.
 */
#ifndef VEXOLINK_H
#define VEXOLINK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEXO_API __attribute__((visibility("default")))
#else
#define VEXO_API
#endif

/* ---- Result codes ------------------------------------------------------ */
#define VEXO_ER_NoERROR 0
#define VEXO_ER_NOT_INITIALIZED -1
#define VEXO_ER_NO_SERVER -2 /* the rendezvous server does not answer */
#define VEXO_ER_ALREADY_INITIALIZED -3
#define VEXO_ER_TIMEOUT -4
#define VEXO_ER_INVALID_ARG -5
#define VEXO_ER_FAIL_CREATE_SOCKET -6
#define VEXO_ER_FAIL_CREATE_THREAD -7
#define VEXO_ER_DEVICE_OFFLINE -8   /* no device registered with that UID */
#define VEXO_ER_UID_MISMATCH -9     /* the peer is not the device asked for */
#define VEXO_ER_CONNECT_STOPPED -10 /* VEXO_Connect_Stop_BySID */
#define VEXO_ER_NOT_LOGGED_IN -11   /* device calls before VEXO_Device_Login */
#define VEXO_ER_NOT_CONNECTED -12   /* id handed out but not connected */
#define VEXO_ER_BUSY -13            /* a connect is already running on the id */
#define VEXO_ER_INVALID_SID -14
#define VEXO_ER_NO_FREE_SESSION -17 /* all 128 session ids are in use */
#define VEXO_ER_EXCEED_MAX_SESSION -18
#define VEXO_ER_SESSION_CLOSE_BY_REMOTE -22
#define VEXO_ER_REMOTE_TIMEOUT_DISCONNECT -23

/* ---- Limits and versions ---------------------------------------------- */
#define VEXO_MAX_SESSIONS 128     /* session ids are 0..127 */
#define VEXO_MAX_PACKET_SIZE 1400 /* largest payload of one session write */
#define VEXO_UID_LEN 20
/* What our peers report: new enough for the 257-byte login fields and both
 * modern audio modes of the AV channel. */
#define VEXO_LIBRARY_VERSION 0x04010200u
#define VEXO_PROTOCOL_VERSION 20u

/* Session modes (st_VexoSessInfo.Mode). */
#define VEXO_MODE_P2P 0
#define VEXO_MODE_RELAY 1
#define VEXO_MODE_LAN 2

/* Device login states (st_VexoDeviceStatus.LoginState). */
#define VEXO_LOGIN_NONE 0
#define VEXO_LOGIN_IN_PROGRESS 1
#define VEXO_LOGIN_LOST 2  /* was registered, the server stopped answering */
#define VEXO_LOGIN_READY 4 /* registered with the server */

/*
 * Session information, filled by VEXO_Session_Check. Byte layout (offsets
 * are fixed; callers may read the record by offset):
 *   0  u8   Mode (0 P2P, 1 relay, 2 LAN)
 *   1  u8   NatType: the peer's NAT type
 *   2  char RemoteIP[16]: the peer's IPv4 address, dotted text, terminated
 *  18  u16  RemotePort: the peer's UDP port (host order)
 *  20  u8   Role: 0 this side connected as client, 1 this side is the device
 *  21  u8   reserved[3]
 *  24  char UID[21]: the session's device UID (20 characters, terminated):
 *                    the camera connected to on a client, or the local
 *                    device UID the session was accepted for on a device
 *  45  u8   reserved2[35]
 *  80  u32  PeerLibraryVersion: the peer's session-library version
 *  84  u32  PeerProtocolVersion: the peer's protocol version
 *  88  u8   reserved3[8]
 * Size 96.
 */
struct st_VexoSessInfo {
    unsigned char Mode;
    unsigned char NatType;
    char RemoteIP[16];
    unsigned short RemotePort;
    unsigned char Role;
    unsigned char reserved[3];
    char UID[VEXO_UID_LEN + 1];
    unsigned char reserved2[35];
    unsigned int PeerLibraryVersion;
    unsigned int PeerProtocolVersion;
    unsigned char reserved3[8];
};

/*
 * Device status, filled by VEXO_Get_Device_Status.
 *   0  i32 LoginState (VEXO_LOGIN_*; 4 ready)
 *   4  i32 SessionsInUse: device-side sessions holding an id
 *   8  i32 ConnectionsWaiting: incoming connections not yet accepted
 *  12  i32 MaxSessions: the limit set by VEXO_Set_Max_Session_Number
 */
struct st_VexoDeviceStatus {
    int LoginState;
    int SessionsInUse;
    int ConnectionsWaiting;
    int MaxSessions;
};

/*
 * One LAN search answer, 174 bytes:
 *   0  char UID[21]: device UID text, terminated
 *  21  char IP[17]: the device's IPv4 address, dotted text, terminated
 *  38  u16  Port: the device's session UDP port, little-endian bytes
 *  40  char DeviceName[128]: terminated, may be empty
 * 168  u8   reserved[6]
 */
struct st_VexoLanSearchInfo2 {
    char UID[VEXO_UID_LEN + 1];
    char IP[17];
    unsigned char Port[2];
    char DeviceName[128];
    unsigned char reserved[6];
};

typedef void (*VEXO_RecvCallback)(int sid, unsigned char channel, char *buf, int size, int status);
typedef void (*VEXO_CloseCallback)(int sid, unsigned char channel, int reason);
typedef void (*VEXO_ConnectCallback)(int result, void *user);

/* Close callback reasons. */
#define VEXO_CLOSE_REASON_DEINIT 1
#define VEXO_CLOSE_REASON_CLOSED 2

/* ---- Life of the library ---------------------------------------------- */
/* Binds the process's UDP socket to port (0: any free port). -3 when already
 * initialised (callers treat it as success). */
VEXO_API int VEXO_Initialize2(unsigned short port);
/* Closes every session (close callbacks with reason 1), logs out every
 * device, wakes every blocked call and stops the threads. Must not be
 * called from inside a callback. */
VEXO_API int VEXO_DeInitialize(void);
VEXO_API void VEXO_Get_Version(unsigned int *version);
/* Limit of device-side sessions for VEXO_Accept (1..128; default 128). */
VEXO_API void VEXO_Set_Max_Session_Number(unsigned int n);

/* ---- Client side ------------------------------------------------------ */
/* Hands out a free session id in 0..127, or a negative code. */
VEXO_API int VEXO_Get_SessionID(void);
/* Blocks until connected (returns sid), failed, or stopped by
 * VEXO_Connect_Stop_BySID (returns -10 within 100 ms). An unknown UID fails
 * after a bounded time (-8, or -2 when no server answers). */
VEXO_API int VEXO_Connect_ByUID_Parallel(const char *uid, int sid);
/* Starts the same connect on a thread of the library and returns 0 at once
 * (or a negative code for a bad sid). cb(result, user) is then called once,
 * on that thread: result 0 when sid is connected, else the negative code
 * VEXO_Connect_ByUID_Parallel would have returned. No progress calls. */
VEXO_API int VEXO_Connect_ByUID_ParallelNB(const char *uid, int sid, VEXO_ConnectCallback cb,
                                           void *user);
/* Ends a pending connect on sid; a stop made before the connect starts fails
 * that connect too. Takes no lock a blocked connect holds; any thread. */
VEXO_API int VEXO_Connect_Stop_BySID(int sid);

/* ---- Sessions ---------------------------------------------------------- */
/* Closes the session (the peer sees -22 at once), calls the close callbacks
 * with reason 2 and frees the id. */
VEXO_API int VEXO_Session_Close(int sid);
/* 0 and info filled; -22/-23 after the peer closed or went silent; -12 not
 * connected yet; -14 unknown or closed id. info may be null. */
VEXO_API int VEXO_Session_Check(int sid, struct st_VexoSessInfo *info);
VEXO_API int VEXO_Check_Session_Status(int sid);
/* The peer's protocol version (>= 0) or a negative session code. */
VEXO_API int VEXO_Get_Remote_ProtocolVersion(int sid);
/* Never blocks: size when sent, 0 when the send buffer is full, negative
 * (-22/-23/-14/-12/-5) when it cannot be sent. size 1..VEXO_MAX_PACKET_SIZE. */
VEXO_API int VEXO_Session_Write(int sid, const char *buf, int size, unsigned char channel);
/* Channels are on from the start; packets arriving on a channel that is off
 * are dropped. */
VEXO_API int VEXO_Session_Channel_ON(int sid, unsigned char channel);
VEXO_API int VEXO_Session_Channel_OFF(int sid, unsigned char channel);
/* fn(sid, channel, packet, size, 0) per packet; fn(sid, channel, NULL, 0,
 * -22/-23) once when the session fails. fn NULL removes it: once this
 * returns, the removed function never runs again (unless called from inside
 * that same function, whose current run completes). guard is kept as given. */
VEXO_API int VEXO_Session_Set_Channel_RcvCb(int sid, unsigned char channel, VEXO_RecvCallback fn,
                                            unsigned int guard);
VEXO_API int VEXO_Session_Set_CloseCb(int sid, unsigned char channel, VEXO_CloseCallback fn,
                                      unsigned int guard);
/* The process-wide re-entrant lock held while callbacks run. */
VEXO_API void VEXO_Session_Lock(void);
VEXO_API void VEXO_Session_unLock(void);
/* Tells the peer why a start failed (code and the caller's name). */
VEXO_API int VEXO_SendErrorCode(int sid, int code, const char *name, int reserved1, int reserved2);

/* ---- Device side ------------------------------------------------------- */
/* Registers uid (1..20 letters or digits) with the rendezvous server and
 * keeps the registration alive until VEXO_Device_Logout or de-init. The
 * server accepts it only once the device has answered its challenge with
 * deviceKey (64 hex digits); NULL takes the key from the test provisioning
 * secret (VEXO_Test_SetServiceSecret), and -5 when there is none. Blocks
 * until the server answers: 0, or -2 when it does not (or refuses the key). */
VEXO_API int VEXO_Device_Login(const char *uid, const char *deviceKey, const char *reserved2);
VEXO_API int VEXO_Device_Logout(const char *uid);
/* Totals over every logged-in UID of the process; LoginState is 4 when any is
 * registered. */
VEXO_API int VEXO_Get_Device_Status(struct st_VexoDeviceStatus *out);
/* The same for one UID. */
VEXO_API int VEXO_Get_Device_Status_ByUID(const char *uid, struct st_VexoDeviceStatus *out);
/* Hands over the next incoming session of any logged-in UID: 0 and *sid, -18
 * at the session limit, -11 before any login, -4 when none came within 1 s.
 * Which UID it is for: VEXO_Session_Check's UID field. */
VEXO_API int VEXO_Accept(int *sid);
/* The same for one UID (NULL: any; -11 when that UID is not logged in),
 * waiting up to timeoutMs (<0: until one comes or de-init; 0: no wait);
 * uidOut (21 bytes, may be NULL) gets the UID. */
VEXO_API int VEXO_Accept_ByUID(const char *uid, int *sid, int timeoutMs, char *uidOut);

/* ---- LAN search -------------------------------------------------------- */
/* Broadcasts a search and collects answers of logged-in devices for
 * timeoutMs; returns the number of entries filled (each UID once), or a
 * negative code. */
VEXO_API int VEXO_Lan_Search2(struct st_VexoLanSearchInfo2 *entries, int max, int timeoutMs);
/* Ends every search running at the call within 100 ms; each returns what it
 * found so far. */
VEXO_API void VEXO_Lan_Search_Stop(void);

/* ---- Tasks and platform helpers ---------------------------------------- */
typedef void (*yelm_task_fn)(void *context);
typedef void *(*yelm_thread_fn)(void *context);
/* Runs fn(context) every periodMs on one of the library's task threads,
 * never two runs of one task at once; a handle > 0, or 0 on failure.
 * reserved1/2 are ignored. */
VEXO_API int yelm_TaskMng_Create(unsigned int periodMs, int reserved1, int reserved2,
                                 yelm_task_fn fn, void *context);
/* Stops the task: once this returns fn never runs again (called from inside
 * fn, the current run completes). Unknown handles are ignored. */
VEXO_API void yelm_TaskMng_Delete(int handle);
/* Starts a thread running fn(context); *handle > 0 and 0 returned, or
 * *handle = -1 and a negative code. priority and stackSize are hints. */
VEXO_API int yelm_platform_CreateTask(int *handle, yelm_thread_fn fn, void *context, int priority,
                                      int stackSize);
/* Waits for a thread of yelm_platform_CreateTask and releases its handle;
 * detach releases it without waiting. */
VEXO_API int yelm_platform_JoinTask(int handle);
VEXO_API int yelm_platform_DetachTask(int handle);
/* Names the calling thread (at most 15 characters kept). */
VEXO_API void yelm_platform_set_thread_name(const char *name);
VEXO_API unsigned int yelm_platform_rand(void);
VEXO_API int yelm_platform_snprintf(char *buf, size_t size, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
VEXO_API void yelm_platform_sleep_ms(unsigned int ms);

#ifdef __cplusplus
}
#endif

#endif /* VEXOLINK_H */
