/*
 * Turns packet structures into datagrams and back, and checks received datagrams before their
 * fields are used. Sending goes through makeHead(), then mostly through packet(), which allocates
 * header and payload together, after which the encoder fills the payload in place. Receiving
 * starts with decodePacket(), which settles the payload length and leaves the opcode's size rules
 * to checkCtrl() or checkTrans(); the payload decoders then read at fixed offsets and rely on
 * those rules. No state is kept between calls, so a change of layout has to be made in the
 * encoder, the decoder and the check together.
 */
#include "morvik_wire.h"

#include <algorithm>
#include <cstring>

namespace morvik::wire {

ProtoHead makeHead(uint8_t type, uint8_t opCode) {
    ProtoHead h;
    h.type = type;
    h.opCode = opCode;
    h.ver = kProtocolVersion;
    return h;
}

// Writes exactly 24 bytes at fixed offsets, so neither struct padding nor the host's byte order
// reaches the wire: frmNo 0x01020304 becomes 04 03 02 01 at offsets 4 to 7.
void encodeHead(const ProtoHead &h, uint8_t *out) {
    out[0] = h.type;
    out[1] = h.opCode;
    putU16(out + 2, h.ver);
    putU32(out + 4, h.frmNo);
    putU32(out + 8, h.frmSize);
    putU16(out + 12, h.pos);
    putU16(out + 14, h.frmInfoSize);
    putU16(out + 16, h.dataSize);
    putU16(out + 18, h.sendTime16);
    putU32(out + 20, h.nSerialNo);
}

// Does no length check: the caller guarantees 24 readable bytes, as decodePacket() does with its
// first test.
ProtoHead decodeHead(const uint8_t *in) {
    ProtoHead h;
    h.type = in[0];
    h.opCode = in[1];
    h.ver = getU16(in + 2);
    h.frmNo = getU32(in + 4);
    h.frmSize = getU32(in + 8);
    h.pos = getU16(in + 12);
    h.frmInfoSize = getU16(in + 14);
    h.dataSize = getU16(in + 16);
    h.sendTime16 = getU16(in + 18);
    h.nSerialNo = getU32(in + 20);
    return h;
}

Capability localCapability() {
    Capability c;
    c.caps[0] = 0x001F07FB;
    c.caps[3] = 0x00030000;
    return c;
}

// Differs from localCapability() only in bits 18 to 20 of caps[0], which are clear here.
Capability defaultCapability() {
    Capability c;
    c.caps[0] = 0x000307FB;
    c.caps[3] = 0x00030000;
    return c;
}

void encodeCapability(const Capability &c, uint8_t *out) {
    putU32(out, c.count);
    for (int i = 0; i < 4; ++i)
        putU32(out + 4 + 4 * i, c.caps[i]);
}

Capability decodeCapability(const uint8_t *in) {
    Capability c;
    // A peer may announce more words than the record holds: a count of 9 becomes 4. With a count
    // of 2 the last two words are set to 0, whatever bytes were received in their place.
    c.count = std::min<uint32_t>(getU32(in), 4);
    for (uint32_t i = 0; i < 4; ++i)
        c.caps[i] = i < c.count ? getU32(in + 4 + 4 * i) : 0;
    return c;
}

namespace {

// The zero fill matters: encoders write only the bytes they use and leave field padding and gaps
// to it. The header is taken by value so that dataSize can be set here, and payloadLen has to fit
// its 16 bits.
Bytes packet(ProtoHead h, std::size_t payloadLen) {
    Bytes b(kHeadSize + payloadLen, 0);
    h.dataSize = static_cast<uint16_t>(payloadLen);
    encodeHead(h, b.data());
    return b;
}

// Copies a field up to its first terminator; a field without one is cut at
// its end, so the result always fits the caller's terminated buffer.
std::string fieldString(const uint8_t *p, std::size_t len) {
    const void *nul = std::memchr(p, 0, len);
    // In a 16-byte field, "abc" and a terminator give 3 characters, while 16 nonzero bytes give
    // the first 15.
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const uint8_t *>(nul) - p) : len;
    // A field of len bytes holds at most len - 1 characters and its terminator.
    if (n >= len && len > 0)
        n = len - 1;
    return std::string(reinterpret_cast<const char *>(p), n);
}

} // namespace

Bytes encodeLogin(uint32_t loginId, const std::string &account, const std::string &password,
                  uint8_t resend, const Capability &cap, unsigned fieldLen) {
    ProtoHead h = makeHead(kTypeCtrl, kOpLogin);
    h.nSerialNo = loginId;
    // Two fields, the resend byte with three zero bytes after it, then the 20-byte capability
    // record: 56 payload bytes for fields of 16, 538 for fields of 257.
    Bytes b = packet(h, 2u * fieldLen + 24);
    uint8_t *p = b.data() + kHeadSize;
    // Copying at most fieldLen - 1 bytes leaves the last byte of the field zero as its terminator.
    // fieldLen must therefore be at least 1.
    std::memcpy(p, account.data(), std::min<std::size_t>(account.size(), fieldLen - 1));
    std::memcpy(p + fieldLen, password.data(),
                std::min<std::size_t>(password.size(), fieldLen - 1));
    p[2 * fieldLen] = resend;
    encodeCapability(cap, p + 2 * fieldLen + 4);
    return b;
}

// The packet doesn't say which field length was used, so the caller supplies it, and each part is
// read only if the payload reaches it. With fields of 16, 32 bytes give both strings, 33 add
// resend and 56 add the capability. A valid 56-byte login asked for with fields of 257 comes back
// with covered false.
LoginFields decodeLogin(const uint8_t *payload, std::size_t len, unsigned fieldLen) {
    LoginFields f;
    if (len >= 2u * fieldLen) {
        f.covered = true;
        f.account = fieldString(payload, fieldLen);
        f.password = fieldString(payload + fieldLen, fieldLen);
    }
    if (len >= 2u * fieldLen + 1)
        f.resend = payload[2 * fieldLen];
    if (len >= 2u * fieldLen + 4 + kCapabilitySize) {
        f.hasCapability = true;
        f.cap = decodeCapability(payload + 2 * fieldLen + 4);
    }
    return f;
}

Bytes encodeLoginResponse(const ProtoHead &request, uint32_t serviceType, const LoginResponse &resp,
                          bool v2) {
    // Starting from the request keeps its nSerialNo, where encodeLogin() puts the login id, so the
    // client can match the answer. packet() replaces the copied dataSize.
    ProtoHead h = request;
    h.opCode = v2 ? kOpLoginResp2 : kOpLoginResp;
    h.ver = kProtocolVersion;
    h.frmNo = serviceType;
    Bytes b = packet(h, v2 ? kLoginResp2Size : kLoginRespSize);
    uint8_t *p = b.data() + kHeadSize;
    // The bytes between these two offsets stay zero. In the v2 form the capability is written
    // whether or not resp.hasCapability is set.
    p[0] = resp.result;
    p[8] = resp.resend;
    if (v2)
        encodeCapability(resp.cap, p + 12);
    return b;
}

// Bytes 0 and 8 are read without a test, since checkCtrl() admits only 12 or 32 bytes for these
// opcodes. With the old form cap holds the assumed record while hasCapability stays false, so a
// caller can tell it from one the peer sent.
LoginResponse decodeLoginResponse(uint8_t opCode, const uint8_t *payload, std::size_t len) {
    LoginResponse r;
    r.result = payload[0];
    r.resend = payload[8];
    if (opCode == kOpLoginResp2 && len >= kLoginResp2Size) {
        r.hasCapability = true;
        r.cap = decodeCapability(payload + 12);
    } else {
        r.cap = defaultCapability();
    }
    return r;
}

// Null data counts as no data, leaving a payload of ioType alone. The size isn't limited here:
// more than 1020 data bytes would make a packet that checkCtrl() refuses.
Bytes encodeIoCtrl(uint8_t opCode, uint32_t seq, uint32_t sendTime, uint32_t ioType,
                   const void *data, std::size_t dataLen) {
    ProtoHead h = makeHead(kTypeCtrl, opCode);
    h.frmNo = seq;
    h.nSerialNo = sendTime;
    if (!data)
        dataLen = 0;
    Bytes b = packet(h, 4 + dataLen);
    putU32(b.data() + kHeadSize, ioType);
    if (dataLen)
        std::memcpy(b.data() + kHeadSize + 4, data, dataLen);
    return b;
}

Bytes encodeAckEcho(const uint8_t *receivedHead, uint8_t ackOpCode) {
    Bytes b(receivedHead, receivedHead + kHeadSize);
    b[1] = ackOpCode;
    // Offset 16 is dataSize. The echo carries no payload, so keeping the request's length would
    // make decodePacket() report it as truncated. The other header fields stay, which lets the
    // sender recognise its request.
    putU16(b.data() + 16, 0);
    return b;
}

Bytes videoRequestPayload(const VideoRequest &r) {
    std::size_t n = r.positions.size();
    // An empty list still takes 12 bytes, the last two zero; checkCtrl() accepts 10 or 12 for it.
    // Three positions take 10 + 6 = 16 bytes.
    Bytes b(n ? 10 + 2 * n : 12, 0);
    putU32(b.data(), r.frame);
    putU32(b.data() + 4, r.time);
    putU16(b.data() + 8, static_cast<uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        putU16(b.data() + 10 + 2 * i, r.positions[i]);
    return b;
}

Bytes encodeVideoRequest(uint32_t serial, const VideoRequest &r) {
    Bytes payload = videoRequestPayload(r);
    ProtoHead h = makeHead(kTypeCtrl, kOpVideoRequest);
    h.nSerialNo = serial;
    Bytes b = packet(h, payload.size());
    std::copy(payload.begin(), payload.end(), b.begin() + kHeadSize);
    return b;
}

VideoRequest decodeVideoRequest(const uint8_t *payload, std::size_t len) {
    VideoRequest r;
    r.frame = getU32(payload);
    r.time = getU32(payload + 4);
    std::size_t n = getU16(payload + 8);
    // The announced count is capped by what the payload holds: 16 bytes give at most 3 positions.
    // len must be at least 10, or the unsigned subtraction wraps.
    n = std::min(n, (len - 10) / 2);
    r.positions.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        r.positions.push_back(getU16(payload + 10 + 2 * i));
    return r;
}

// The type is a parameter because the same 8-byte payload serves control packets (frame complete)
// and data packets (the answers).
Bytes encodeFramePair(uint8_t type, uint8_t opCode, uint32_t serial, uint16_t sendTime16,
                      const FramePair &p) {
    ProtoHead h = makeHead(type, opCode);
    h.nSerialNo = serial;
    h.sendTime16 = sendTime16;
    Bytes b = packet(h, 8);
    putU32(b.data() + kHeadSize, p.frame);
    putU32(b.data() + kHeadSize + 4, p.clock);
    return b;
}

FramePair decodeFramePair(const uint8_t *payload) {
    return FramePair{getU32(payload), getU32(payload + 4)};
}

Bytes encodeFrameLost(uint8_t opCode, uint32_t serial, uint32_t frame) {
    ProtoHead h = makeHead(kTypeTrans, opCode);
    h.nSerialNo = serial;
    Bytes b = packet(h, 4);
    putU32(b.data() + kHeadSize, frame);
    return b;
}

Bytes encodeResetBuffer(const ResetBuffer &r) {
    Bytes b = packet(makeHead(kTypeCtrl, kOpResetBuffer), 12);
    putU32(b.data() + kHeadSize, r.target);
    putU32(b.data() + kHeadSize + 4, r.videoSerial);
    putU32(b.data() + kHeadSize + 8, r.audioSerial);
    return b;
}

ResetBuffer decodeResetBuffer(const uint8_t *p) {
    return ResetBuffer{getU32(p), getU32(p + 4), getU32(p + 8)};
}

Bytes encodeResetBufferAck(const ResetBufferAck &r) {
    Bytes b = packet(makeHead(kTypeCtrl, kOpResetBufferAck), 20);
    uint8_t *p = b.data() + kHeadSize;
    putU32(p, r.target);
    putU32(p + 4, r.videoSerial);
    putU32(p + 8, r.audioSerial);
    putU32(p + 12, r.expectedVideoFrame);
    putU32(p + 16, r.nextAudioFrame);
    return b;
}

ResetBufferAck decodeResetBufferAck(const uint8_t *p) {
    return ResetBufferAck{getU32(p), getU32(p + 4), getU32(p + 8), getU32(p + 12), getU32(p + 16)};
}

Bytes encodeAudioRequest(uint8_t opCode, uint32_t serial, const std::vector<uint32_t> &frames) {
    ProtoHead h = makeHead(kTypeCtrl, opCode);
    h.nSerialNo = serial;
    // Frames beyond the first 256 are left out without notice, so a longer list needs several
    // calls. 256 entries fill 1024 bytes, the most checkCtrl() accepts.
    std::size_t n = std::min<std::size_t>(frames.size(), kMaxAudioRequest);
    Bytes b = packet(h, 4 * n);
    for (std::size_t i = 0; i < n; ++i)
        putU32(b.data() + kHeadSize + 4 * i, frames[i]);
    return b;
}

std::vector<uint32_t> decodeAudioRequest(const uint8_t *payload, std::size_t len) {
    // There is no count on the wire; it follows from the length, so 12 bytes are three frames and
    // an empty payload gives an empty list.
    std::vector<uint32_t> v(len / 4);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = getU32(payload + 4 * i);
    return v;
}

BlockBitmap decodeBlockBitmap(const uint8_t *payload, std::size_t len) {
    BlockBitmap bm;
    bm.frame = getU32(payload);
    // len must be at least 4 for the frame number. What remains sets the number of words, and bit
    // b of word w stands for block 32 * w + b.
    bm.words.resize((len - 4) / 4);
    for (std::size_t i = 0; i < bm.words.size(); ++i)
        bm.words[i] = getU32(payload + 4 + 4 * i);
    return bm;
}

std::vector<Bytes> encodeVideoFrame(uint8_t opCode, uint32_t frame, uint32_t serial,
                                    const uint8_t *data, std::size_t dataSize, const uint8_t *info,
                                    std::size_t infoSize) {
    // Data and info are treated as one run of bytes. With 1500 data and 100 info bytes, total is
    // 1600 and two blocks result: 1024 bytes of data, then 476 of data followed by the 100 of
    // info. An empty frame yields no packets.
    const std::size_t total = dataSize + infoSize;
    const std::size_t blocks = static_cast<std::size_t>(blockCount(dataSize, infoSize));
    std::vector<Bytes> out;
    out.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t off = i * kBlockSize;
        const std::size_t n = std::min(kBlockSize, total - off);
        ProtoHead h = makeHead(kTypeTrans, opCode);
        h.frmNo = frame;
        h.frmSize = static_cast<uint32_t>(dataSize);
        // pos is 16 bits wide, which covers the 4096 blocks of the largest frame checkTrans()
        // accepts.
        h.pos = static_cast<uint16_t>(i);
        h.frmInfoSize = static_cast<uint16_t>(infoSize);
        h.nSerialNo = serial;
        Bytes b = packet(h, n);
        uint8_t *p = b.data() + kHeadSize;
        // The block spans [off, off + n) of data followed by info.
        if (off < dataSize) {
            std::size_t d = std::min(n, dataSize - off);
            std::memcpy(p, data + off, d);
            if (d < n)
                std::memcpy(p + d, info, n - d);
        } else {
            // This block lies wholly in info: with 1024 data bytes, block 1 starts at info + 0.
            std::memcpy(p, info + (off - dataSize), n);
        }
        out.push_back(std::move(b));
    }
    return out;
}

// Info comes before data here, the reverse of a video frame. frmSize covers both parts while
// dataSize counts the data alone, so packet(), which would store the whole payload length there,
// is not used.
Bytes encodeAudioFrame(uint8_t opCode, uint32_t frame, uint32_t serial, const uint8_t *data,
                       std::size_t dataSize, const uint8_t *info, std::size_t infoSize) {
    ProtoHead h = makeHead(kTypeTrans, opCode);
    h.frmNo = frame;
    h.frmSize = static_cast<uint32_t>(infoSize + dataSize);
    h.frmInfoSize = static_cast<uint16_t>(infoSize);
    h.nSerialNo = serial;
    Bytes b(kHeadSize + infoSize + dataSize, 0);
    h.dataSize = static_cast<uint16_t>(dataSize);
    encodeHead(h, b.data());
    // The size tests let a caller pass a null pointer for an empty part, as memcpy must not get
    // one even for zero bytes.
    if (infoSize)
        std::memcpy(b.data() + kHeadSize, info, infoSize);
    if (dataSize)
        std::memcpy(b.data() + kHeadSize + infoSize, data, dataSize);
    return b;
}

const char *checkName(Check c) {
    switch (c) {
    case Check::Ok:
        return "ok";
    case Check::TooShort:
        return "too short";
    case Check::BadType:
        return "bad type";
    case Check::Truncated:
        return "truncated";
    case Check::BadLength:
        return "bad length";
    case Check::BadField:
        return "bad field";
    case Check::UnknownOpcode:
        return "unknown opcode";
    }
    return "?";
}

namespace {

bool isAudioData(uint8_t op) {
    // The opcode alone is not enough to call a packet audio data: 0x05 and 0x16 are audio requests
    // when the type is control, so the caller tests the type as well.
    return op == kOpAudioData || op == kOpAudioDataResend || op == kOpAudioData2 ||
           op == kOpAudioDataResend2;
}

Check checkCtrl(const ProtoHead &h, const uint8_t *p, std::size_t n) {
    switch (h.opCode) {
    case kOpLogin:
        // From two short fields, 32 bytes, up to two long ones with resend and capability, 538
        // bytes.
        return n >= 2 * kFieldShort && n <= 2 * kFieldLong + 24 ? Check::Ok : Check::BadLength;
    case kOpLoginResp:
        return n == kLoginRespSize ? Check::Ok : Check::BadLength;
    case kOpLoginResp2:
        return n == kLoginResp2Size ? Check::Ok : Check::BadLength;
    case kOpAudioRequest:
    case kOpAudioRequest2:
        return n % 4 == 0 && n <= 4 * kMaxAudioRequest ? Check::Ok : Check::BadLength;
    case kOpVideoRequest: {
        // The count sits at offsets 8 and 9, so it may be read only after this test.
        if (n < 10)
            return Check::BadLength;
        const unsigned count = getU16(p + 8);
        if (count > kMaxRequestPositions)
            return Check::BadField;
        if (count == 0)
            return n == 10 || n == 12 ? Check::Ok : Check::BadLength;
        return n == 10 + 2u * count ? Check::Ok : Check::BadField;
    }
    case kOpVideoComplete:
    case kOpAudioComplete:
        return n == 8 ? Check::Ok : Check::BadLength;
    case kOpVideoBitmap: {
        // 4 MiB in blocks of 1024 bytes is 4096 blocks, at 32 to a word 128 words.
        const std::size_t maxWords = kMaxFrameBytes / kBlockSize / 32;
        return n >= 4 && (n - 4) % 4 == 0 && (n - 4) / 4 <= maxWords ? Check::Ok : Check::BadLength;
    }
    case kOpIoCtrlInner:
    case kOpIoCtrlUser:
        return n >= 4 && n <= kMaxIoCtrlPayload ? Check::Ok : Check::BadLength;
    case kOpIoCtrlInnerAck:
    case kOpIoCtrlUserAck:
        return n == 0 ? Check::Ok : Check::BadLength;
    case kOpResetBuffer:
        return n == 12 ? Check::Ok : Check::BadLength;
    case kOpResetBufferAck:
        return n == 20 ? Check::Ok : Check::BadLength;
    default:
        return Check::UnknownOpcode;
    }
}

Check checkTrans(const ProtoHead &h, std::size_t n) {
    switch (h.opCode) {
    case kOpVideoData:
    case kOpVideoDataResend: {
        if (n == 0 || n > kBlockSize)
            return Check::BadLength;
        // Added in 64 bits because a frmSize near the 32-bit limit would wrap to a small total and
        // pass the size test.
        const uint64_t total = uint64_t{h.frmSize} + h.frmInfoSize;
        if (total == 0 || total > kMaxFrameBytes)
            return Check::BadField;
        if (h.pos >= blockCount(h.frmSize, h.frmInfoSize))
            return Check::BadField;
        // The block must end within the frame. For a total of 1600, block 1 starts at 1024 and may
        // carry at most 576 bytes.
        if (uint64_t{h.pos} * kBlockSize + n > total)
            return Check::BadField;
        return Check::Ok;
    }
    case kOpAudioData:
    case kOpAudioDataResend:
    case kOpAudioData2:
    case kOpAudioDataResend2:
        if (h.frmSize > kMaxAudioFrame)
            return Check::BadLength;
        // Matches encodeAudioFrame(): 16 info and 160 data bytes need a frmSize of 176.
        return uint32_t{h.frmInfoSize} + h.dataSize == h.frmSize ? Check::Ok : Check::BadField;
    case kOpVideoDataOk:
    case kOpAudioDataOk:
        return n == 8 ? Check::Ok : Check::BadLength;
    case kOpVideoDataLost:
    case kOpAudioDataLost:
        return n == 4 ? Check::Ok : Check::BadLength;
    default:
        return Check::UnknownOpcode;
    }
}

} // namespace

// The tests run in a fixed order, each making the next one possible: a full header, a known type,
// a payload that lies within the datagram, then the opcode's own rules, which read that payload.
// Bytes after the payload are ignored.
Check decodePacket(const uint8_t *pkt, std::size_t len, Packet *out) {
    if (!pkt || len < kHeadSize)
        return Check::TooShort;
    ProtoHead h = decodeHead(pkt);
    if (h.type != kTypeCtrl && h.type != kTypeTrans)
        return Check::BadType;
    // Audio data is the one place where dataSize is not the payload length.
    const bool audio = h.type == kTypeTrans && isAudioData(h.opCode);
    const uint64_t payloadLen = audio ? uint64_t{h.frmSize} : uint64_t{h.dataSize};
    // Comes before the truncation test, so an oversized audio frame is reported as a bad length
    // even when the datagram is short as well.
    if (audio && h.frmSize > kMaxAudioFrame)
        return Check::BadLength;
    if (kHeadSize + payloadLen > len)
        return Check::Truncated;
    const uint8_t *payload = pkt + kHeadSize;
    const std::size_t n = static_cast<std::size_t>(payloadLen);
    Check c = h.type == kTypeCtrl ? checkCtrl(h, payload, n) : checkTrans(h, n);
    if (c != Check::Ok)
        return c;
    if (out) {
        // Written only on success, and a null out just asks for the verdict. The payload pointer
        // refers into pkt, so the packet can be used only as long as that buffer stays unchanged.
        out->head = h;
        out->payload = payload;
        out->payloadLen = n;
    }
    return Check::Ok;
}

} // namespace morvik::wire
