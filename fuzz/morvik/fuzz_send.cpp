// libFuzzer target over a second-generation server canal's send task: its
// pass and steps (frames, resends, control messages, the server clean) fed
// with hostile resend requests, block bitmaps, acknowledgements and answers,
// while the session layer takes, refuses or fails the writes as the input
// says. An input is a series of steps: [step u8][length u16 LE][bytes].
#include "fuzz_fakes.h"
#include "handlers.h"
#include "library.h"
#include "m2_server.h"
#include "morvik.h"
#include "morvik_wire.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace morvik;

namespace {

constexpr int kSid = 2;

// Session layer whose writes succeed, see a full queue or fail as the input
// picks; it keeps the last control message and reset written, so the input
// can acknowledge them.
class PickySession final : public fuzzfake::SinkSession {
public:
    int check(int sid, SessionInfo *info) override {
        SinkSession::check(sid, info);
        return status;
    }
    int checkStatus(int) override { return status; }
    int write(int, const uint8_t *data, int size, uint8_t) override {
        if (size >= static_cast<int>(wire::kHeadSize) && data[0] == wire::kTypeCtrl) {
            if (data[1] == wire::kOpIoCtrlUser || data[1] == wire::kOpIoCtrlInner)
                lastIoctrl.assign(data, data + size);
            else if (data[1] == wire::kOpResetBuffer)
                lastReset.assign(data, data + size);
        }
        static const int results[] = {
            1, 1, 0, kSessInvalidSid, kSessClosedByRemote, kSessRemoteTimeout};
        const int r = results[(writeMode == 6 ? writes++ % 3 : writeMode) % 6];
        return r == 1 ? size : r;
    }

    int status = 0;
    unsigned writeMode = 0;
    unsigned writes = 0;
    wire::Bytes lastIoctrl;
    wire::Bytes lastReset;
};

PickySession g_session;
fuzzfake::StepClock g_clock{0xFFFF0000u};

bool setUp() {
    setSessionApi(&g_session);
    setClock(&g_clock);
    AV_Set_Log_Path(nullptr, 0);
    return avInitialize(1) == 1;
}

const bool g_ready = setUp();

// A fresh logged-in server canal with a send task (no task runs: the passes
// are called here).
Record &freshCanal(uint8_t flags) {
    SessionLock lock(g_session);
    Record &r = *recordAt(0);
    initRecord(r);
    r.sid = kSid;
    r.ident.channel = 0;
    r.ident.role = kRoleServer;
    r.inUse = true;
    r.resend = true;
    r.audioV2Possible = flags & 1;
    r.peerVer = (flags & 2) ? 8 : 5;
    r.loginResult = (flags & 4) ? -1 : 0;
    r.loginAccepted = !(flags & 4);
    r.m2s.sendTask = 1;
    r.ioctrlByPass = true;
    r.congestionMode = (flags >> 3) % 5;
    // A peer of this library, or one that answered the old login response.
    r.login.peerCap = (flags & 0x20) ? wire::defaultCapability() : wire::localCapability();
    lib().serverStarted = true;
    return r;
}

void deliver(wire::Bytes pkt) {
    serverRecv(kSid, 0, reinterpret_cast<char *>(pkt.data()), static_cast<int>(pkt.size()), 0);
}

// Reads the input's bytes of one step, zero past their end.
struct Reader {
    const uint8_t *p;
    std::size_t n;
    std::size_t at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    uint16_t u16() {
        const unsigned lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    bool more() const { return at < n; }
};

// A frame number near the frames sent, or any.
uint32_t pickFrame(Reader &in, uint32_t sent) {
    const uint8_t b = in.u8();
    return (b & 0x80) ? in.u32() : sent - (b & 0x7F);
}

void step(Record &r, uint8_t what, Reader in, uint32_t &sent) {
    static const char payload[65536] = {};
    const uint32_t serial = r.video.videoSerial;
    switch (what % 12) {
    case 0: // a raw packet, as it came
        deliver(wire::Bytes(in.p, in.p + in.n));
        break;
    case 1: { // video resend request: whole frame or positions
        wire::VideoRequest req;
        req.frame = pickFrame(in, sent);
        req.time = in.u16();
        while (in.more() && req.positions.size() < wire::kMaxRequestPositions)
            req.positions.push_back(in.u16());
        deliver(wire::encodeVideoRequest(serial, req));
        break;
    }
    case 2: { // audio resend request, either version
        const bool v2 = in.u8() & 1;
        std::vector<uint32_t> frames;
        while (in.more() && frames.size() < wire::kMaxAudioRequest)
            frames.push_back(pickFrame(in, sent));
        deliver(wire::encodeAudioRequest(v2 ? wire::kOpAudioRequest2 : wire::kOpAudioRequest,
                                         serial, frames));
        break;
    }
    case 3: { // block bitmap of a frame
        const uint32_t frame = pickFrame(in, sent);
        const bool otherSerial = in.u8() & 1;
        std::vector<uint32_t> words;
        while (in.more() && words.size() < 128)
            words.push_back(in.u32());
        wire::ProtoHead h = wire::makeHead(wire::kTypeCtrl, wire::kOpVideoBitmap);
        h.nSerialNo = otherSerial ? serial + 1 : serial;
        h.dataSize = static_cast<uint16_t>(4 + 4 * words.size());
        wire::Bytes b(wire::kHeadSize + h.dataSize);
        wire::encodeHead(h, b.data());
        wire::putU32(b.data() + wire::kHeadSize, frame);
        for (std::size_t i = 0; i < words.size(); ++i)
            wire::putU32(b.data() + wire::kHeadSize + 4 + 4 * i, words[i]);
        deliver(b);
        break;
    }
    case 4: { // a frame acknowledged, video or audio
        const bool audio = in.u8() & 1;
        wire::FramePair fp;
        fp.frame = pickFrame(in, sent);
        fp.clock = in.u32();
        deliver(wire::encodeFramePair(wire::kTypeCtrl,
                                      audio ? wire::kOpAudioComplete : wire::kOpVideoComplete,
                                      serial, in.u16(), fp));
        break;
    }
    case 5: // the last control message written, acknowledged (or its echo bent)
        if (g_session.lastIoctrl.size() >= wire::kHeadSize) {
            wire::Bytes ack = wire::encodeAckEcho(g_session.lastIoctrl.data(),
                                                  g_session.lastIoctrl[1] == wire::kOpIoCtrlUser
                                                      ? wire::kOpIoCtrlUserAck
                                                      : wire::kOpIoCtrlInnerAck);
            if (in.more())
                ack[in.u8() % ack.size()] ^= in.u8();
            deliver(ack);
        }
        break;
    case 6: // the last reset written, acknowledged with any frame numbers
        if (g_session.lastReset.size() >= wire::kHeadSize + 12) {
            const wire::ResetBuffer rb =
                wire::decodeResetBuffer(g_session.lastReset.data() + wire::kHeadSize);
            wire::ResetBufferAck ack;
            ack.target = (in.u8() & 1) ? in.u32() : rb.target;
            ack.videoSerial = rb.videoSerial + (in.u8() & 1);
            ack.audioSerial = rb.audioSerial;
            ack.expectedVideoFrame = in.u32();
            ack.nextAudioFrame = in.u32();
            deliver(wire::encodeResetBufferAck(ack));
        }
        break;
    case 7: { // frames and messages put, of any size up to well above the caps
        const uint8_t flags = in.u8();
        const int size =
            static_cast<int>((static_cast<uint32_t>(in.u16()) << (flags & 7)) % (5u * 1024 * 1024));
        std::vector<char> big;
        const char *data = payload;
        if (size > static_cast<int>(sizeof payload)) {
            big.assign(static_cast<std::size_t>(size), 0);
            data = big.data();
        }
        if (MORVIK2_SendFrameData(0, 78, (flags & 8) ? 1 : 0, data, size) == 0)
            ++sent;
        MORVIK2_SendAudioData(0, 140, 0, payload, size % 1400);
        if (flags & 16)
            MORVIK2_SendIOCtrl(0, 0x400 + in.u8(), payload, size % 1100);
        if (flags & 32)
            MORVIK2_SendMetaData(0, payload, size % 3000, payload, flags >> 6);
        break;
    }
    case 8: // time passes, then a pass
        g_clock.now += in.u16();
        sendTaskPass(r);
        break;
    case 9: { // how the session layer and the canal behave from now
        g_session.writeMode = in.u8() % 7;
        g_session.status = (in.u8() & 7) == 7 ? kSessClosedByRemote : 0;
        const uint8_t b = in.u8();
        r.congestionMode = b % 5;
        if (b & 0x10)
            avServSetResendSize(0, 1 + in.u16() % 2048);
        if (b & 0x20) {
            int v[6];
            for (int &x : v)
                x = in.u8();
            MORVIK2_ServerSetDASAEnable(0, b % 5, 1 + v[0] % 30, v[1] % 101, v[2] % 30, v[3] % 10,
                                        v[4] % 101, v[5] % 11);
        }
        break;
    }
    case 10: { // a server clean of video, audio or both
        const uint8_t b = in.u8();
        if (b % 3 == 0)
            MORVIK2_ServerCleanBuf(0, b >> 4);
        else if (b % 3 == 1)
            MORVIK2_ServerCleanVideoBuf(0, b >> 4);
        else
            MORVIK2_ServerCleanAudioBuf(0, b >> 4);
        break;
    }
    default: // many passes over a stretch of time
        for (int i = 0, n = 1 + in.u8() % 64; i < n; ++i) {
            g_clock.now += 10;
            sendTaskPass(r);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (!g_ready || size == 0)
        return 0;
    g_session.writeMode = 0;
    g_session.status = 0;
    g_session.lastIoctrl.clear();
    g_session.lastReset.clear();
    Record &r = freshCanal(data[0]);
    uint32_t sent = 0;
    std::size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t what = data[at];
        std::size_t len = wire::getU16(data + at + 1);
        at += 3;
        len = std::min(len, size - at);
        // The step's bytes in a buffer of their own size, so reads past them are caught.
        const std::vector<uint8_t> bytes(data + at, data + at + len);
        at += len;
        step(r, what, Reader{bytes.data(), bytes.size()}, sent);
        if (!r.inUse)
            break; // a callback of the pass let the canal go
    }
    return 0;
}
