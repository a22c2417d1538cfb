// Packet handlers, called by the receive callbacks under the session lock
// with a packet that passed validation. raw is the received datagram (its
// first 24 bytes are echoed by acknowledgements).
#pragma once

#include "morvik_wire.h"
#include "record.h"

namespace morvik {

// client_login.cpp
void onLoginResponse(Record &r, const wire::Packet &p);
// server_login.cpp; returns a negative session code when the session failed.
int onServerLogin(Record &r, const wire::Packet &p);
// ioctrl.cpp
void onIoCtrlUser(Record &r, const wire::Packet &p, const uint8_t *raw);
void onIoCtrlUserAck(Record &r, const wire::Packet &p);
void onIoCtrlInner(Record &r, const wire::Packet &p, const uint8_t *raw);
void onIoCtrlInnerAck(Record &r, const wire::Packet &p);
// Sends IOTYPE_INNER_RESET_VIDEO_SEND (with 8 data bytes when given) until
// acknowledged.
int innerSendIOCtrl(int avIndex, const uint8_t *data8);
// The same written once and kept in r.pendingInner for the clean task
// (under the session lock); a session failure's code, else 0.
int innerSendIOCtrlNoWait(Record &r, const uint8_t *data8);

// video_recv.cpp
// Frame-complete entries kept for answers that have not come (video and
// audio); beyond this the oldest go, so a camera that never answers cannot
// make them grow (about ten seconds of frames at 25 a second).
constexpr uint32_t kMaxCompleteEntries = 256;
void putComplete(BlockFifo &queue, NodePtr entry);

void onVideoBlock(Record &r, const wire::Packet &p);
void onVideoDataOk(Record &r, const wire::Packet &p);
void onVideoDataLost(Record &r, const wire::Packet &p);
void resendPass(Record &r);
void checkResendRequest(Record &r);
void adaptVideoResendTimeout(Record &r, uint32_t sample);
// video_read.cpp
int dropFrame(Record &r);
void takeCarriedAudio(Record &r);
// audio.cpp
void onAudioData(Record &r, const wire::Packet &p);
void onAudioDataOk(Record &r, const wire::Packet &p);
void onAudioDataLost(Record &r, const wire::Packet &p);
void storeCarriedAudio(Record &r, const uint8_t *data, std::size_t dataLen, const uint8_t *info,
                       std::size_t infoLen);
// server_send.cpp
wire::Bytes blockPacket(const Record &r, uint8_t opCode, const BlockNode &n, uint16_t sendTime);
int audioOpFor(const Record &r, bool resend);
// Writes a stored audio frame again: the write's result (0: send queue
// full), or kAudioGone when no slot holds it (answered as lost while
// acknowledged audio is in use).
constexpr int kAudioGone = 1 << 20;
int resendAudioFrame(Record &r, uint32_t frame);
void onVideoRequest(Record &r, const wire::Packet &p);
// With a send task: the request is queued for it, and a block bitmap drops
// the queued resends of the blocks the client has.
void queueVideoRequest(Record &r, const wire::Packet &p);
void onBlockBitmap(Record &r, const wire::Packet &p);
void onVideoComplete(Record &r, const wire::Packet &p);
void onAudioRequest(Record &r, const wire::Packet &p);
void onAudioComplete(Record &r, const wire::Packet &p);
// reset.cpp
void onResetBuffer(Record &r, const wire::Packet &p);
void onResetBufferAck(Record &r, const wire::Packet &p);
void onResetVideoSend(Record &r, const uint8_t *data, std::size_t len, int ver);
// Raises the serials of the target, marks the reset pending and empties what
// it covers; pkt gets the reset packet. Under the session lock. 0,
// AV_ER_NOT_SUPPORTED (the peer cannot) or AV_ER_INVALID_ARG (target).
int beginServerReset(Record &r, uint32_t target, wire::Bytes &pkt);
// avClientCleanVideoBuf on a client record in use; noWait: the inner message
// is written once and kept for the task that re-sends it.
int clientCleanVideo(Record &r, bool noWait);

} // namespace morvik
