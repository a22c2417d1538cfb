// Byte-exact codec of the AV channel packets: the 24-byte header and every
// payload, little-endian, field by field. Shared by the library, its tests and
// the tools. decodePacket() validates a received datagram before anything is
// dispatched; every decoder below assumes a packet that passed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvik::wire {

constexpr std::size_t kHeadSize = 24;
constexpr std::size_t kCapabilitySize = 20;
constexpr std::size_t kBlockSize = 1024;
constexpr std::size_t kMaxIoCtrlPayload = 1024; // u32 ioType + 1020 data bytes
constexpr std::size_t kMaxAudioFrame = 1280;
constexpr uint16_t kProtocolVersion = 8;
constexpr unsigned kFieldShort = 16;
constexpr unsigned kFieldLong = 257;
constexpr std::size_t kLoginRespSize = 12;
constexpr std::size_t kLoginResp2Size = 32;
// Frames larger than this are refused from the wire (64-bit checked).
constexpr uint64_t kMaxFrameBytes = 4u * 1024 * 1024;
constexpr unsigned kMaxRequestPositions = 2048;
constexpr unsigned kMaxAudioRequest = 256;

enum PacketType : uint8_t { kTypeCtrl = 0, kTypeTrans = 1 };

enum CtrlOp : uint8_t {
    kOpLogin = 0x00,
    kOpLoginResp = 0x01,
    kOpAudioRequest = 0x05,
    kOpVideoRequest = 0x07,
    kOpVideoComplete = 0x08,
    kOpVideoBitmap = 0x0B,
    kOpIoCtrlInner = 0x10,
    kOpIoCtrlInnerAck = 0x11,
    kOpResetBuffer = 0x12,
    kOpResetBufferAck = 0x13,
    kOpLoginResp2 = 0x14,
    kOpAudioRequest2 = 0x16,
    kOpAudioComplete = 0x17,
    kOpIoCtrlUser = 0x70,
    kOpIoCtrlUserAck = 0x71,
};

enum TransOp : uint8_t {
    kOpVideoData = 0x03,
    kOpAudioData = 0x04,
    kOpAudioDataResend = 0x05,
    kOpVideoDataResend = 0x06,
    kOpVideoDataOk = 0x09,
    kOpVideoDataLost = 0x0A,
    kOpAudioData2 = 0x15,
    kOpAudioDataResend2 = 0x16,
    kOpAudioDataOk = 0x18,
    kOpAudioDataLost = 0x19,
};

enum InnerType : uint32_t {
    kInnerStatServer = 0x01,
    kInnerStatClient = 0x02,
    kInnerResetVideoSend = 0xBB,
    kInnerSndDataDelay = 0xFF,
};
constexpr std::size_t kStatServerBlock = 612;
constexpr std::size_t kStatClientBlock = 652;

inline void putU16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t getU16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (static_cast<unsigned>(p[1]) << 8));
}
inline uint32_t getU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct ProtoHead {
    uint8_t type = 0;
    uint8_t opCode = 0;
    uint16_t ver = kProtocolVersion;
    uint32_t frmNo = 0;
    uint32_t frmSize = 0;
    uint16_t pos = 0;
    uint16_t frmInfoSize = 0;
    uint16_t dataSize = 0;
    uint16_t sendTime16 = 0;
    uint32_t nSerialNo = 0;
};

// A zeroed header of our own: type, opCode and our protocol version.
ProtoHead makeHead(uint8_t type, uint8_t opCode);
void encodeHead(const ProtoHead &h, uint8_t *out);
ProtoHead decodeHead(const uint8_t *in);

struct Capability {
    uint32_t count = 4;
    uint32_t caps[4] = {0, 0, 0, 0};
};
Capability localCapability();   // the record this library sends
Capability defaultCapability(); // assumed for a peer answering the old response
void encodeCapability(const Capability &c, uint8_t *out);
Capability decodeCapability(const uint8_t *in); // count capped at 4

using Bytes = std::vector<uint8_t>;

// ---- control packets ----
// Login request: account and password in fieldLen-byte zeroed fields; the
// caller has checked both are shorter than fieldLen.
Bytes encodeLogin(uint32_t loginId, const std::string &account, const std::string &password,
                  uint8_t resend, const Capability &cap, unsigned fieldLen);

struct LoginFields {
    bool covered = false; // payload holds both fields of the asked length
    std::string account;  // up to the first terminator within the field
    std::string password;
    uint8_t resend = 0;
    bool hasCapability = false;
    Capability cap;
};
LoginFields decodeLogin(const uint8_t *payload, std::size_t len, unsigned fieldLen);

struct LoginResponse {
    uint8_t result = 0;
    uint8_t resend = 0;
    bool hasCapability = false;
    Capability cap;
};
// The request's header echoed with the response opcode, our version and
// frmNo = service type.
Bytes encodeLoginResponse(const ProtoHead &request, uint32_t serviceType, const LoginResponse &resp,
                          bool v2);
LoginResponse decodeLoginResponse(uint8_t opCode, const uint8_t *payload, std::size_t len);

Bytes encodeIoCtrl(uint8_t opCode, uint32_t seq, uint32_t sendTime, uint32_t ioType,
                   const void *data, std::size_t dataLen);
// The first 24 received bytes with a new opCode and dataSize 0.
Bytes encodeAckEcho(const uint8_t *receivedHead, uint8_t ackOpCode);

struct VideoRequest {
    uint32_t frame = 0;
    uint32_t time = 0;
    std::vector<uint16_t> positions; // empty: the whole frame
};
Bytes encodeVideoRequest(uint32_t serial, const VideoRequest &r);
VideoRequest decodeVideoRequest(const uint8_t *payload, std::size_t len);
// The payload alone (as queued in the resend queue).
Bytes videoRequestPayload(const VideoRequest &r);

// {u32 frame, u32 clock}: frame-complete packets and their answers.
struct FramePair {
    uint32_t frame = 0;
    uint32_t clock = 0;
};
Bytes encodeFramePair(uint8_t type, uint8_t opCode, uint32_t serial, uint16_t sendTime16,
                      const FramePair &p);
FramePair decodeFramePair(const uint8_t *payload);

Bytes encodeFrameLost(uint8_t opCode, uint32_t serial, uint32_t frame);

struct ResetBuffer {
    uint32_t target = 0;
    uint32_t videoSerial = 0;
    uint32_t audioSerial = 0;
};
struct ResetBufferAck {
    uint32_t target = 0;
    uint32_t videoSerial = 0;
    uint32_t audioSerial = 0;
    uint32_t expectedVideoFrame = 0;
    uint32_t nextAudioFrame = 0;
};
Bytes encodeResetBuffer(const ResetBuffer &r);
ResetBuffer decodeResetBuffer(const uint8_t *payload);
Bytes encodeResetBufferAck(const ResetBufferAck &r);
ResetBufferAck decodeResetBufferAck(const uint8_t *payload);

Bytes encodeAudioRequest(uint8_t opCode, uint32_t serial, const std::vector<uint32_t> &frames);
std::vector<uint32_t> decodeAudioRequest(const uint8_t *payload, std::size_t len);

struct BlockBitmap {
    uint32_t frame = 0;
    std::vector<uint32_t> words;
    bool has(unsigned block) const {
        return block / 32 < words.size() && ((words[block / 32] >> (block % 32)) & 1u);
    }
};
BlockBitmap decodeBlockBitmap(const uint8_t *payload, std::size_t len);

// ---- data packets ----
// Number of 1024-byte blocks of a frame of D data and I info bytes.
inline uint64_t blockCount(uint64_t dataSize, uint64_t infoSize) {
    return (dataSize + infoSize + kBlockSize - 1) / kBlockSize;
}
// Cuts data then info into blocks; every block has the same frmNo, frmSize =
// dataSize and frmInfoSize = infoSize.
std::vector<Bytes> encodeVideoFrame(uint8_t opCode, uint32_t frame, uint32_t serial,
                                    const uint8_t *data, std::size_t dataSize, const uint8_t *info,
                                    std::size_t infoSize);
Bytes encodeAudioFrame(uint8_t opCode, uint32_t frame, uint32_t serial, const uint8_t *data,
                       std::size_t dataSize, const uint8_t *info, std::size_t infoSize);

// ---- validation ----
enum class Check {
    Ok,
    TooShort,  // fewer than 24 bytes
    BadType,   // type neither control nor data
    Truncated, // payload extends beyond the datagram
    BadLength, // payload length not allowed for the opcode
    BadField,  // a count, position or size disagrees with the rest
    UnknownOpcode,
};
const char *checkName(Check c);

struct Packet {
    ProtoHead head;
    const uint8_t *payload = nullptr;
    std::size_t payloadLen = 0; // bytes of payload the opcode uses
};

// Validates a received datagram. Ok means every later decoder may read
// payloadLen bytes of payload and the sizes the header announces agree.
Check decodePacket(const uint8_t *pkt, std::size_t len, Packet *out);

} // namespace morvik::wire
