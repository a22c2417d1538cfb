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

} // namespace morvik
