/*
 * Morvik: AV channel library over one channel of a P2P session.
 *
 * A client logs in on a session channel with an account and a password and
 * then receives video frames, audio frames and control messages; a server
 * accepts such a login and sends them. Handles are plain integers: the session
 * id comes from the session layer, the AV channel index (avIndex) from the
 * start calls. Results are 0 or a positive count on success, a negative AV_ER_
 * code (or a passed-through session-layer code where noted) on failure.
 *
 * Concurrency rules
 *  - Packets are handled on the session layer's receive thread, under the
 *    session layer's lock. The library takes its locks in one order only:
 *    the session layer's lock, then a channel's waiter lock (a waiting call
 *    checks what it waits for under it), then a queue's lock or the
 *    exit-count lock. The call count's lock comes before a waiter lock too
 *    (de-init wakes every waiting call); a channel's clean-task lock is
 *    never taken under the session lock, since its stop joins a task that
 *    takes it. No call takes them the other way.
 *  - Blocking calls (the start calls, avSendIOCtrl, avRecvIOCtrl,
 *    avServResetBuffer) release every lock while they wait, so one thread may
 *    send while another receives on the same channel.
 *  - One avSendIOCtrl per channel at a time: a second concurrent one returns
 *    AV_ER_SENDIOCTRL_BUSY at once. avSendIOCtrlExit and avClientExit /
 *    avServExit may be called from any thread to end a pending call.
 *  - One frame reader (avRecvFrameData / avRecvFrameData2) and one audio
 *    reader per channel.
 *  - avClientStop / avServStop must be called after the caller's own readers
 *    and senders on that index have returned; a call still pending when the
 *    index is stopped returns an error, never touches freed memory.
 *  - When the session closes under a channel every pending and later call on
 *    that index returns AV_ER_VEXO_SESSION_CLOSED (or AV_ER_VEXO_DEINITIALIZED)
 *    until its owner stops it; only then is the index handed out again.
 *  - avDeInitialize ends pending blocking calls (they return
 *    AV_ER_NOT_INITIALIZED), waits for every call in progress, then frees the
 *    table. Calls made while it runs return AV_ER_NOT_INITIALIZED.
 *  - Every buffer passed in belongs to the caller; the library copies what it
 *    keeps.
 */
#ifndef MORVIK_H
#define MORVIK_H

#include <stdint.h>

#if defined(MORVIK_BUILDING)
#define MORVIK_API __attribute__((visibility("default")))
#else
#define MORVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ---- */
#define AV_ER_INVALID_ARG -20000
#define AV_ER_BUFPARA_MAXSIZE_INSUFF -20001
#define AV_ER_NO_FREE_CHANNEL -20002
#define AV_ER_MEM_INSUFF -20003
#define AV_ER_FAIL_CREATE_THREAD -20004
#define AV_ER_EXCEED_MAX_SIZE -20006
#define AV_ER_LOGIN_REJECTED -20007
#define AV_ER_CLIENT_NOT_LOGGED_IN -20008
#define AV_ER_WRONG_ACCPWD -20009
#define AV_ER_INVALID_SID -20010
#define AV_ER_TIMEOUT -20011
#define AV_ER_DATA_NOREADY -20012
#define AV_ER_INCOMPLETE_FRAME -20013
#define AV_ER_LOSED_THIS_FRAME -20014
#define AV_ER_SESSION_CLOSE_BY_REMOTE -20015
#define AV_ER_REMOTE_TIMEOUT_DISCONNECT -20016
#define AV_ER_SERVER_EXIT -20017
#define AV_ER_CLIENT_EXIT -20018
#define AV_ER_NOT_INITIALIZED -20019
#define AV_ER_NOT_SUPPORTED -20020
#define AV_ER_SENDIOCTRL_BUSY -20021
#define AV_ER_SENDIOCTRL_EXIT -20022
#define AV_ER_PEER_NOT_SUPPORTED -20023
#define AV_ER_ACCPWD_TOO_LONG -20024
#define AV_ER_VEXO_SESSION_CLOSED -20025
#define AV_ER_VEXO_DEINITIALIZED -20026
#define AV_ER_VEXO_CHANNEL_IN_USE -20027
#define AV_ER_WAIT_KEY_FRAME -20028
#define AV_ER_CLEANBUF_BUSY -20029
#define AV_ER_SEND_QUEUE_FULL -20030
#define AV_ER_ALREADY_INITIALIZED -20031
#define AV_ER_DASA_CLEAN_BUFFER -20032

/* ---- wire constants ---- */
#define AV_PROTOCOL_VERSION 8
#define AV_HEAD_SIZE 24
#define AV_BLOCK_SIZE 1024
#define AV_MAX_IOCTRL_DATA_SIZE 1020
#define AV_MAX_AUDIO_FRAME_SIZE 1280
#define AV_AUDIO_IN_VIDEO_MAGIC 0x4155444Fu
#define AV_LOGIN_FIELD_SHORT 16
#define AV_LOGIN_FIELD_LONG 257
#define AV_CAP_RESET_BUFFER 0x00040000u

#define AV_PACKET_TYPE_CTRL 0
#define AV_PACKET_TYPE_TRANS 1

/* control packets (type 0) */
#define OPCODE_AV_LOGIN 0x00
#define OPCODE_AV_LOGIN_RESP 0x01
#define OPCODE_AUDIO_DATA_REQUEST 0x05
#define OPCODE_VIDEO_DATA_REQUEST 0x07
#define OPCODE_VIDEO_DATA_COMPLETE 0x08
#define OPCODE_VIDEO_BLOCK_BITMAP 0x0B
#define OPCODE_AV_IOCTRL_INNER 0x10
#define OPCODE_AV_IOCTRL_INNER_ACK 0x11
#define OPCODE_AV_RESET_BUFFER 0x12
#define OPCODE_AV_RESET_BUFFER_ACK 0x13
#define OPCODE_AV_LOGIN_RESP2 0x14
#define OPCODE_AUDIO_DATA_REQUEST2 0x16
#define OPCODE_AUDIO_DATA_COMPLETE 0x17
#define OPCODE_AV_IOCTRL_USER 0x70
#define OPCODE_AV_IOCTRL_USER_ACK 0x71

/* data packets (type 1) */
#define OPCODE_VIDEO_DATA 0x03
#define OPCODE_AUDIO_DATA 0x04
#define OPCODE_AUDIO_DATA_RESEND 0x05
#define OPCODE_VIDEO_DATA_RESEND 0x06
#define OPCODE_VIDEO_DATA_OK 0x09
#define OPCODE_VIDEO_DATA_LOST 0x0A
#define OPCODE_AUDIO_DATA2 0x15
#define OPCODE_AUDIO_DATA_RESEND2 0x16
#define OPCODE_AUDIO_DATA_OK 0x18
#define OPCODE_AUDIO_DATA_LOST 0x19

/* control-message types kept inside the library (below 0x100) */
#define IOTYPE_INNER_STATISTICAL_DATA 0x01
#define IOTYPE_INNER_STATISTICAL_CLIENT_DATA 0x02
#define IOTYPE_INNER_RESET_VIDEO_SEND 0xBB
#define IOTYPE_INNER_SND_DATA_DELAY 0xFF
#define IOTYPE_INNER_LIMIT 0x100

/* Guard value the two full-path log calls must be given. */
#define AV_LOG_GUARD 0x4D564B4Cu

/* Server login check: non-zero accepts. account and password always end in a
 * terminator within their field. */
typedef int (*avServAuthFn)(const char *account, const char *password);

/* ---- set-up ---- */
MORVIK_API int avInitialize(int maxChannels);
MORVIK_API int avDeInitialize(void);
MORVIK_API uint32_t avGetMorvikVer(void);

/* ---- client login and life cycle ---- */
MORVIK_API int avClientStart(int sessionId, const char *account, const char *password,
                             uint32_t timeoutSec, uint32_t *serviceType, uint8_t sessionChannel);
MORVIK_API int avClientStart2(int sessionId, const char *account, const char *password,
                              uint32_t timeoutSec, uint32_t *serviceType, uint8_t sessionChannel,
                              int *resendGranted);
MORVIK_API void avClientExit(int sessionId, uint8_t sessionChannel);
MORVIK_API void avClientStop(int avIndex);

/* ---- control messages (both roles) ---- */
MORVIK_API int avSendIOCtrl(int avIndex, uint32_t ioType, const void *data, uint32_t dataSize);
MORVIK_API int avRecvIOCtrl(int avIndex, uint32_t *ioType, void *buffer, int bufferSize,
                            uint32_t timeoutMs);
MORVIK_API int avSendIOCtrlExit(int avIndex);

/* ---- video reception (client) ---- */
MORVIK_API int avRecvFrameData2(int avIndex, char *frameData, int frameDataMaxSize,
                                int *actualFrameSize, int *expectedFrameSize, char *frameInfo,
                                int frameInfoMaxSize, int *actualFrameInfoSize,
                                uint32_t *frameIndex);
MORVIK_API int avRecvFrameData(int avIndex, char *frameData, int frameDataMaxSize, char *frameInfo,
                               int frameInfoMaxSize, uint32_t *frameIndex);
MORVIK_API int avClientSetMaxBufSize(int sizeKiB);
MORVIK_API float avClientRecvBufUsageRate(int avIndex);

/* ---- audio reception (client) ---- */
MORVIK_API int avRecvAudioData(int avIndex, char *audioData, int audioDataMaxSize, char *frameInfo,
                               int frameInfoMaxSize, uint32_t *frameIndex);
MORVIK_API int avCheckAudioBuf(int avIndex);
MORVIK_API int avSetAudioLostCondition(int avIndex, int frames);

/* ---- buffer reset and cleaning ---- */
MORVIK_API int avClientCleanVideoBuf(int avIndex);
MORVIK_API int avClientCleanVideoBuf_NB(int avIndex);
MORVIK_API int avClientCleanAudioBuf(int avIndex);
MORVIK_API int avClientCleanBuf(int avIndex);
MORVIK_API int avClientCleanLocalVideoBuf(int avIndex);
MORVIK_API int avClientCleanLocalBuf(int avIndex);
MORVIK_API int avServResetBuffer(int avIndex, uint32_t target, uint32_t timeoutMs);

/* ---- server side ---- */
MORVIK_API int avServStart(int sessionId, const char *account, const char *password,
                           uint32_t timeoutSec, uint32_t serviceType, uint8_t sessionChannel);
MORVIK_API int avServStart2(int sessionId, avServAuthFn auth, uint32_t timeoutSec,
                            uint32_t serviceType, uint8_t sessionChannel);
MORVIK_API int avServStart3(int sessionId, avServAuthFn auth, uint32_t timeoutSec,
                            uint32_t serviceType, uint8_t sessionChannel, int *resendGranted);
MORVIK_API void avServStop(int avIndex);
MORVIK_API void avServExit(int sessionId, uint8_t sessionChannel);
MORVIK_API int avSendFrameData(int avIndex, const char *data, int dataSize, const void *frameInfo,
                               int frameInfoSize);
MORVIK_API int avSendAudioData(int avIndex, const char *data, int dataSize, const void *frameInfo,
                               int frameInfoSize);
MORVIK_API int avServSetResendSize(int avIndex, uint32_t sizeKiB);
MORVIK_API int avServGetResendSize(int avIndex, int *bytes);
MORVIK_API int avServGetResendFrmCount(int avIndex, int *frames);
MORVIK_API float avResendBufUsageRate(int avIndex);
MORVIK_API int avServSetDelayInterval(int avIndex, uint16_t intervalBlocks, uint16_t delayMs);
MORVIK_API int avServEnableAudioV2(int avIndex);

/* ---- adaptive sending ---- */
MORVIK_API int avDASASetting(int avIndex, int enable, int windowSec, int cleanPercent, int keepSec,
                             int goodCount, int growthPercent, int startLevel);
MORVIK_API int avDASACheck(int avIndex);
MORVIK_API int avDASAReset(int avIndex, uint32_t level);

/* ---- statistics ----
 * Copies the channel's server ring (612 bytes) or client ring (652 bytes):
 * u16 count, u16 current slot, u32 version, u32 record size, ten records.
 * A channel counts into the ring of its role and holds the peer's copy of
 * the other. 0, AV_ER_INVALID_ARG (bad index or null out) or
 * AV_ER_NOT_INITIALIZED. */
#define MORVIK2_STATISTICAL_DATA_SIZE 612
#define MORVIK2_STATISTICAL_CLIENT_DATA_SIZE 652
MORVIK_API int MORVIK2_GetStatisticalData(int avCanal, void *out);
MORVIK_API int MORVIK2_GetStatisticalClientData(int avCanal, void *out);

/* ---- second-generation lookups ----
 * A canal is an AV channel index. Not found or a free canal: -1; library not
 * initialised: AV_ER_NOT_INITIALIZED; bad arguments: AV_ER_INVALID_ARG.
 * MORVIK2_GetUIDByAVCanal copies the session's 20-character device UID and a
 * terminator; MORVIK2_GetAVCanalByUIDChannel compares 20 characters.
 * MORVIK2_GetVersion writes "VEXOLINK version[a.b.c.d] MORVIK2 version[...]\n"
 * (cut to size) and needs no initialisation. */
MORVIK_API int MORVIK2_GetAVCanalBySIDChannel(int sessionId, int sessionChannel);
MORVIK_API int MORVIK2_GetAVCanalByUIDChannel(const char *uid, int sessionChannel);
MORVIK_API int MORVIK2_GetSessionIDByAVCanal(int canal);
MORVIK_API int MORVIK2_GetChannelByAVCanal(int canal);
MORVIK_API int MORVIK2_GetUIDByAVCanal(int canal, char *uid);
MORVIK_API int MORVIK2_GetVersion(char *buffer, int size);

/* ---- second-generation canal settings ----
 * 0, AV_ER_NOT_INITIALIZED, or AV_ER_INVALID_ARG (bad or free canal, a value
 * out of range). Prebuffer sizes are in KiB, 0 meaning 256 KiB, at most
 * 64 MiB. MORVIK2_ServerSetDASAEnable sets the mode, then avDASASetting with
 * enable 1 (its failure is returned); MORVIK2_ServerSetDASAReset is
 * avDASAReset. */
#define MORVIK2_CONGESTION_CTRL_AUDIO_FIRST 0
#define MORVIK2_CONGESTION_CTRL_VIDEO_FIRST 1
#define MORVIK2_CONGESTION_CTRL_RESEND_FIRST 2
#define MORVIK2_CONGESTION_CTRL_META 3
#define MORVIK2_CONGESTION_CTRL_DIRECT 4
MORVIK_API int MORVIK2_ServerSetCongestionCtrlMode(int canal, int mode);
MORVIK_API int MORVIK2_ServerSetDASAEnable(int canal, int mode, int windowSec, int cleanPercent,
                                           int keepSec, int goodCount, int growthPercent,
                                           int startLevel);
MORVIK_API int MORVIK2_ServerSetDASAReset(int canal, uint32_t level);
MORVIK_API int MORVIK2_ServerSetVideoPreBufSize(int canal, uint32_t sizeKiB);
MORVIK_API int MORVIK2_ServerSetAudioPreBufSize(int canal, uint32_t sizeKiB);
MORVIK_API int MORVIK2_ServerSetIoCtrlBufSize(int canal, uint32_t sizeKiB);

/* ---- second-generation control messages ----
 * Queued in the canal's control-message prebuffer and sent, one at a time,
 * by the canal's task until acknowledged; done (may be null) is then called
 * with (0, canal, ioType, user data). 0, AV_ER_NOT_INITIALIZED,
 * AV_ER_INVALID_ARG (bad or free canal, bad data), AV_ER_EXCEED_MAX_SIZE
 * (more than 1020 bytes, or the prebuffer full), a close code. */
typedef void (*MORVIK2_IoCtrlDoneFn)(int result, int canal, uint32_t ioType, void *userData);
MORVIK_API int MORVIK2_SendIOCtrl(int canal, uint32_t ioType, const char *data, int size);
MORVIK_API int MORVIK2_SendIOCtrlWithCallBack(int canal, uint32_t ioType, const char *data,
                                              int size, MORVIK2_IoCtrlDoneFn done);

/* ---- second-generation server ----
 * Callbacks get the user data last. Status codes of the server: 0 started,
 * 1 device logged in, -1 device login failed (value: the code), 2 new
 * client canal, 4 client logged in, -2 accept refused (value -18 or the
 * accept's code) or a canal's login wait ran out (AV_ER_TIMEOUT), -3 send
 * task not created, 5 the client reset its video or a server clean ended,
 * -4 a server clean timed out, 6 / 7 video / audio prebuffer cleaned, 8 DASA
 * level, 9 DASA asked for a clean. A canal's status and error callbacks,
 * else the server-wide ones, are called on its send task. */
typedef void (*MORVIK2_StatusCB)(int status, int value, int canal, uint8_t sessionChannel,
                                 void *info, void *userData);
typedef void (*MORVIK2_ErrorCB)(int canal, int code, uint8_t sessionChannel, void *info,
                                void *userData);
typedef void (*MORVIK2_IoCtrlCB)(uint32_t ioType, int canal, uint32_t ioType2, const char *data,
                                 int dataLen, void *userData);
/* Both return the number of canals; counts below 1 give AV_ER_INVALID_ARG,
 * a second call AV_ER_ALREADY_INITIALIZED. */
MORVIK_API int MORVIK2_ServerInitial(int maxSessions, int canalsPerSession, int argument);
MORVIK_API int MORVIK2_SetCanalLimit(int maxSessions, int canalsPerSession);
/* Logs the device in (again every 5 s until it succeeds) and accepts
 * sessions every 30 ms, each on a canal with a send task. A negative
 * channel keeps the previous one. */
MORVIK_API int MORVIK2_ServerStart(const char *uid, int sessionChannel, uint32_t serviceType,
                                   avServAuthFn auth, MORVIK2_StatusCB statusCb,
                                   MORVIK2_ErrorCB errorCb, MORVIK2_IoCtrlCB ioctrlCb);
MORVIK_API int MORVIK2_ServerStop(void);
MORVIK_API int MORVIK2_ServerStopCanal(int canal);
MORVIK_API void MORVIK2_ServerExitCanal(int sessionId, uint8_t sessionChannel);
/* A canal with a send task on a session the caller has; returns at once,
 * the login follows (timeoutSec 0: no limit). */
MORVIK_API int MORVIK2_CreateChannelForSend(int sessionId, uint32_t timeoutSec,
                                            uint32_t serviceType, uint8_t sessionChannel,
                                            int resend, MORVIK2_StatusCB statusCb,
                                            MORVIK2_ErrorCB errorCb);
MORVIK_API int MORVIK2_ReleaseChannelForSend(int canal);
/* Frames and audio go into the canal's prebuffers (resend on, modes 0 and
 * 1) or out at once. In mode 3 only MORVIK2_SendMetaData sends, with the
 * caller's frame info. */
MORVIK_API int MORVIK2_SendFrameData(int canal, uint16_t codecId, uint8_t flags, const void *data,
                                     int size);
MORVIK_API int MORVIK2_SendAudioData(int canal, uint16_t codecId, uint8_t flags, const void *data,
                                     int size);
MORVIK_API int MORVIK2_SendMetaData(int canal, const void *data, int size, const void *frameInfo,
                                    int infoSize);
/* Server cleans: the client is told and acknowledges within timeoutSec
 * (10 s when 0; status 5, or -4 when it does not); the prebuffers they
 * cover are emptied at once. */
MORVIK_API int MORVIK2_ServerCleanBuf(int canal, uint32_t timeoutSec);
MORVIK_API int MORVIK2_ServerCleanVideoBuf(int canal, uint32_t timeoutSec);
MORVIK_API int MORVIK2_ServerCleanAudioBuf(int canal, uint32_t timeoutSec);

/* ---- second-generation client ----
 * A client canal gets a receive thread ("av2_recv", one pass every 30 ms)
 * that logs in without blocking its caller and hands frames, audio, meta
 * frames and control messages to the registered callbacks, on that thread.
 * Status codes: 0 and 1 connection progress (value: the session layer's
 * result), 2 canal connected, 3 logged in (value: service type), -1 login
 * refused (AV_ER_WRONG_ACCPWD), -2 login timed out (AV_ER_TIMEOUT), -3 clean
 * timed out, -4 / -5 the video / audio callback took more than 29 ms (value:
 * ms), -6 connection failed (value: the failing code). -1 and -2 are reported
 * once; the canal then stays until it is released.
 * A stream stop clears its callback: no call starts after it, and unless the
 * stop is made from inside that callback it returns only once a running call
 * has ended. Every callback gets the user data last. */
typedef void (*MORVIK2_VideoCB)(int canal, int result, char *data, int actualSize, int expectedSize,
                                char *frameInfo, int frameInfoSize, uint32_t frameIndex,
                                void *userData);
typedef void (*MORVIK2_AudioCB)(int canal, int result, char *data, int size, char *frameInfo,
                                uint32_t frameIndex, void *userData);

MORVIK_API int MORVIK2_ClientConnectByUID(const char *uid, const char *account,
                                          const char *password, uint32_t timeoutSec,
                                          uint8_t sessionChannel, MORVIK2_ErrorCB errorCb,
                                          MORVIK2_StatusCB statusCb, void *userData);
MORVIK_API int MORVIK2_ClientConnect(int sessionId, const char *account, const char *password,
                                     uint32_t timeoutSec, uint32_t *serviceType,
                                     uint8_t sessionChannel, int *resendGranted,
                                     MORVIK2_ErrorCB errorCb);
MORVIK_API int MORVIK2_CreateChannelForReceive(int sessionId, uint8_t sessionChannel, int resend,
                                               uint32_t cleanTimeoutSec, MORVIK2_StatusCB statusCb,
                                               MORVIK2_ErrorCB errorCb, MORVIK2_IoCtrlCB ioctrlCb,
                                               MORVIK2_VideoCB videoCb, MORVIK2_AudioCB audioCb);
MORVIK_API int MORVIK2_ReleaseChannelForReceive(int canal);
MORVIK_API int MORVIK2_ClientDisconnect(int canal);
MORVIK_API int MORVIK2_ClientDisconnectAndCloseVEXO(int canal);
MORVIK_API int MORVIK2_ClientStop(void);
MORVIK_API void MORVIK2_ClientExit(int sessionId, uint8_t sessionChannel);

MORVIK_API int MORVIK2_RegClientStatusCB(int canal, MORVIK2_StatusCB statusCb);
MORVIK_API int MORVIK2_RegRecvMetaCB(int canal, MORVIK2_VideoCB metaCb);
MORVIK_API int MORVIK2_RegRecvIoCtrlCB(int canal, MORVIK2_IoCtrlCB ioctrlCb);
MORVIK_API int MORVIK2_RegUserData(int canal, void *userData);

MORVIK_API int MORVIK2_StartRecvFrame(int canal, uint32_t channel, MORVIK2_VideoCB videoCb);
MORVIK_API int MORVIK2_StopRecvFrame(int canal, uint32_t channel);
MORVIK_API int MORVIK2_StartRecvAudio(int canal, uint32_t channel, MORVIK2_AudioCB audioCb);
MORVIK_API int MORVIK2_StopRecvAudio(int canal, uint32_t channel);
MORVIK_API int MORVIK2_ClientSetAVTimeSync(int canal, int on);
MORVIK_API int MORVIK2_ClientCleanVideoBuf(int canal, uint32_t timeoutSec, int cleanServer);
MORVIK_API int MORVIK2_ClientCleanAudioBuf(int canal);
MORVIK_API int MORVIK2_ClientCleanBuf(int canal, uint32_t timeoutSec, int cleanServer);

/* ---- log file ----
 * Lines go to "log_morvik.txt" in the current directory unless a path is set.
 * maxSize is the rotation limit in bytes (0: the default of 10 MiB); at the
 * limit the file becomes "<path>.0" and a new one is started. A null path
 * turns logging off. Per-packet and per-poll lines are written only when the
 * environment variable MORVIK_LOG_VERBOSE is set to a non-zero value. */
MORVIK_API void AV_Set_Log_Path(const char *path, uint32_t maxSize);
MORVIK_API void AV_LogFile_FullPath(uint32_t guard, const char *path);
MORVIK_API void AV_LogFile_FullPath2(uint32_t guard, const char *path, uint32_t maxSize);

#ifdef __cplusplus
}
#endif

#endif /* MORVIK_H */
