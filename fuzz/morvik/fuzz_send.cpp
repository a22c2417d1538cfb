// libFuzzer target over a second-generation server canal's send task: its
// pass and steps (frames, resends, control messages, the server clean) fed
// with hostile resend requests, block bitmaps, acknowledgements and answers,
// while the session layer takes, refuses or fails the writes as the input
// says. The canal is set up in the record directly, or made by the calls
// (channel for sending, listen task) with its task in the fake session
// layer's table; the callbacks of a pass call the library back as the input
// says (cleans, control messages, read-outs, stopping the canal). An input
// is a canal byte (and an option byte when the calls make the canal), then a
// series of steps: [step u8][length u16 LE][bytes].
#include "fuzz_fakes.h"
#include "handlers.h"
#include "library.h"
#include "m2_server.h"
#include "morvik.h"
#include "morvik_wire.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

using namespace morvik;

namespace {

constexpr int kSid = 2;
constexpr int kFirstTask = 100; // the directly set up canal's handle 1 is none of them

// Session layer whose writes succeed, see a full queue or fail as the input
// picks; it keeps the last control message and reset written, so the input
// can acknowledge them. Its tasks run when the target says, its device side
// reports what the input sets.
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
    int createTask(uint32_t, void (*fn)(void *), void *context) override {
        if (failTasks > 0) {
            --failTasks;
            return 0;
        }
        tasks[nextTask] = Task{fn, context};
        return nextTask++;
    }
    void deleteTask(int handle) override { tasks.erase(handle); }
    // Runs every task once; one deleted by an earlier one does not run.
    void runTasks() {
        std::vector<int> handles;
        for (const auto &t : tasks)
            handles.push_back(t.first);
        for (int h : handles) {
            auto it = tasks.find(h);
            if (it != tasks.end()) {
                const Task t = it->second;
                t.fn(t.context);
            }
        }
    }
    int deviceLogin(const char *) override { return 0; }
    int deviceStatus(int out[4]) override {
        std::copy(device, device + 4, out);
        return deviceResult;
    }
    int accept(int *sid) override {
        device[2] = 0; // one waiting connection at a time
        if (acceptResult < 0)
            return acceptResult;
        *sid = acceptSid;
        return 0;
    }

    struct Task {
        void (*fn)(void *);
        void *context;
    };
    int status = 0;
    unsigned writeMode = 0;
    unsigned writes = 0;
    wire::Bytes lastIoctrl;
    wire::Bytes lastReset;
    std::map<int, Task> tasks;
    int nextTask = kFirstTask;
    int failTasks = 0;
    int device[4] = {0, 0, 0, 0};
    int deviceResult = 0;
    int acceptResult = 0;
    int acceptSid = kSid;
};

PickySession g_session;
fuzzfake::StepClock g_clock{0xFFFF0000u};
std::atomic<bool> g_deviceLoggedIn{false};
std::size_t g_serverTasks = 0; // the listen task's

// What the callbacks of a pass do to the library, for the next `left` calls.
struct Reaction {
    uint8_t action = 0;
    uint8_t arg = 0;
    unsigned left = 0;
};
Reaction g_react;
bool g_reacting = false;
const char g_payload[65536] = {};

void onDone(int, int canal, uint32_t, void *);

void readOuts(int canal, bool null) {
    int value = 0;
    avServGetResendSize(canal, null ? nullptr : &value);
    avServGetResendFrmCount(canal, null ? nullptr : &value);
    uint8_t block[MORVIK2_STATISTICAL_CLIENT_DATA_SIZE];
    MORVIK2_GetStatisticalData(canal, null ? nullptr : block);
    avResendBufUsageRate(canal);
}

// The library called back from one of its own callbacks, as the input says.
void react(int canal) {
    if (canal < 0 || g_react.left == 0 || g_reacting)
        return;
    --g_react.left;
    g_reacting = true;
    const uint8_t a = g_react.arg;
    switch (g_react.action % 8) {
    case 0:
        if (a % 3 == 0)
            MORVIK2_ServerCleanBuf(canal, a >> 4);
        else if (a % 3 == 1)
            MORVIK2_ServerCleanVideoBuf(canal, a >> 4);
        else
            MORVIK2_ServerCleanAudioBuf(canal, a >> 4);
        break;
    case 1:
        MORVIK2_SendIOCtrlWithCallBack(canal, 0x500u + a, g_payload, a * 5, onDone);
        break;
    case 2:
        readOuts(canal, a & 1);
        break;
    case 3:
        MORVIK2_SendFrameData(canal, 78, a & 1, g_payload, 1 + a * 40);
        MORVIK2_SendAudioData(canal, 140, 0, g_payload, 1 + a);
        break;
    case 4:
        MORVIK2_ServerSetCongestionCtrlMode(canal, a % 6);
        MORVIK2_ServerSetDASAReset(canal, a % 6);
        break;
    case 5:
        MORVIK2_ServerSetVideoPreBufSize(canal, a);
        MORVIK2_ServerSetAudioPreBufSize(canal, a >> 4);
        MORVIK2_ServerSetIoCtrlBufSize(canal, a & 15);
        break;
    case 6:
        MORVIK2_ServerStopCanal(canal);
        break;
    default:
        MORVIK2_ReleaseChannelForSend(canal);
        break;
    }
    g_reacting = false;
}

void onStatus(int status, int, int canal, uint8_t, void *, void *) {
    if (canal < 0) {
        if (status == 1)
            g_deviceLoggedIn = true; // the login thread's report
        return;
    }
    react(canal);
}
void onError(int canal, int, uint8_t, void *, void *) {
    react(canal);
}
void onIoctrl(uint32_t, int canal, uint32_t, const char *data, int size, void *) {
    volatile char sink = 0;
    for (int i = 0; i < size; ++i)
        sink = static_cast<char>(sink + data[i]);
    react(canal);
}
void onDone(int, int canal, uint32_t, void *) {
    react(canal);
}
int authFirstLetters(const char *account, const char *password) {
    return account[0] == password[0];
}

bool setUp() {
    setSessionApi(&g_session);
    setClock(&g_clock);
    AV_Set_Log_Path(nullptr, 0);
    if (MORVIK2_ServerInitial(1, 1, 0) != 1)
        return false;
    if (MORVIK2_ServerStart("FUZZ", 0, 7, authFirstLetters, onStatus, onError, onIoctrl) != 0)
        return false;
    // The device login thread ends after its first login; it is joined at exit.
    while (!g_deviceLoggedIn)
        std::this_thread::yield();
    std::atexit([] { MORVIK2_ServerStop(); });
    g_serverTasks = g_session.tasks.size();
    return true;
}

const bool g_ready = setUp();

// A fresh logged-in server canal with a send task (no task runs: the passes
// are called here).
Record &freshCanal(uint8_t flags) {
    SessionLock lock(g_session);
    Record &r = fuzzfake::freshRecord(0, kSid, kRoleServer);
    r.audioV2Possible = flags & 1;
    r.peerVer = (flags & 2) ? 8 : 5;
    r.loginResult = (flags & 4) ? -1 : 0;
    r.loginAccepted = !(flags & 4);
    r.m2s.sendTask = 1;
    r.m2s.ioctrlCb = onIoctrl;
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

// The peer's login: its protocol version, resend offer and capabilities; the
// listen task's check takes accounts and passwords of the same first letter.
void logIn(uint8_t how, uint8_t flags) {
    static const uint16_t versions[] = {2, 3, 4, 5, 6, 7, 8, wire::kProtocolVersion};
    const uint16_t ver = versions[(how >> 5) & 7];
    wire::Bytes login =
        wire::encodeLogin(g_clock.now, "a", (how & 0x10) ? "a" : "b", how & 1,
                          (flags & 0x20) ? wire::defaultCapability() : wire::localCapability(),
                          ver < 3 ? wire::kFieldShort : wire::kFieldLong);
    wire::putU16(login.data() + 2, ver);
    deliver(login);
}

// A canal made by the calls: a channel for sending, or (canal byte bit 7)
// one the listen task accepts; its task runs from the fake's table. Option
// bit 3 makes the first task creation fail. The canal, or a code.
int madeCanal(uint8_t flags, uint8_t opts) {
    static const uint32_t timeouts[] = {0, 1, 5, 4294967};
    if (opts & 8)
        g_session.failTasks = 1;
    int canal;
    if (!(flags & 0x80)) {
        const uint32_t timeout = timeouts[(opts >> 1) & 3];
        canal = MORVIK2_CreateChannelForSend(kSid, timeout, 7, 0, opts & 1, onStatus, onError);
        if (canal == AV_ER_FAIL_CREATE_THREAD)
            canal = MORVIK2_CreateChannelForSend(kSid, timeout, 7, 0, opts & 1, onStatus, onError);
        if (canal >= 0)
            recordAt(canal)->m2s.ioctrlCb = onIoctrl;
    } else {
        const int device[4] = {4, 0, 1, 0};
        std::copy(device, device + 4, g_session.device);
        g_session.acceptResult = 0;
        g_session.acceptSid = kSid;
        g_session.runTasks();
        std::fill(g_session.device, g_session.device + 4, 0);
        canal = MORVIK2_GetAVCanalBySIDChannel(kSid, 0);
    }
    if (canal < 0)
        return canal;
    MORVIK2_ServerSetCongestionCtrlMode(canal, (flags >> 3) % 5);
    if (!(flags & 4))
        logIn(opts, flags);
    return canal;
}

// A pass of the canal's send task: called here, or the fake's tasks run.
bool g_viaTasks = false;
void pass(Record &r) {
    if (g_viaTasks)
        g_session.runTasks();
    else
        sendTaskPass(r);
}

// A frame number near the frames sent, or any.
uint32_t pickFrame(fuzzfake::Reader &in, uint32_t sent) {
    const uint8_t b = in.u8();
    return (b & 0x80) ? in.u32() : sent - (b & 0x7F);
}

void step(Record &r, uint8_t what, fuzzfake::Reader in, uint32_t &sent) {
    const char *payload = g_payload;
    const uint32_t serial = r.video.videoSerial;
    switch (what % 18) {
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
        pass(r);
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
    case 11: // many passes over a stretch of time
        for (int i = 0, n = 1 + in.u8() % 64; i < n; ++i) {
            g_clock.now += 10;
            pass(r);
        }
        break;
    case 12: { // a control message with a completion callback, or a refused one
        const uint8_t b = in.u8();
        static const int canals[] = {0, 0, -1, 1};
        MORVIK2_SendIOCtrlWithCallBack(canals[b & 3], 0x600u + in.u8(), (b & 4) ? nullptr : payload,
                                       in.u16() % 1100, onDone);
        break;
    }
    case 13: { // the peer logs in, or sends a control message
        const uint8_t b = in.u8();
        if (b & 1) {
            logIn(in.u8(), b);
        } else {
            const uint32_t seq = in.u32();
            const uint32_t ioType = in.u32();
            std::vector<uint8_t> rest;
            while (in.more())
                rest.push_back(in.u8());
            deliver(wire::encodeIoCtrl((b & 2) ? wire::kOpIoCtrlInner : wire::kOpIoCtrlUser, seq,
                                       g_clock.now, ioType, rest.data(),
                                       static_cast<uint32_t>(rest.size())));
        }
        break;
    }
    case 14: // what the callbacks do from now
        g_react.action = in.u8();
        g_react.arg = in.u8();
        g_react.left = in.u8() % 8;
        break;
    case 15: { // the read-outs, of this canal or a bad one
        static const int canals[] = {0, -1, 1, 0x7FFFFFFF};
        const uint8_t b = in.u8();
        readOuts(canals[b & 3], b & 4);
        break;
    }
    case 16: { // a pass of the listen task over what the device reports
        for (int &v : g_session.device)
            v = in.u8() % 6;
        g_session.deviceResult = (in.u8() & 7) == 7 ? -1 : 0;
        static const int accepts[] = {0, 0, -18, -4};
        g_session.acceptResult = accepts[in.u8() & 3];
        g_session.acceptSid = in.u8() & 0x80 ? kSid + 1 : static_cast<int8_t>(in.u8());
        g_session.runTasks();
        std::fill(g_session.device, g_session.device + 4, 0);
        break;
    }
    default: { // the canal stopped by its owner, forced out, or its session closed
        const uint8_t b = in.u8();
        switch (b % 5) {
        case 0:
            MORVIK2_ServerStopCanal(0);
            break;
        case 1:
            MORVIK2_ReleaseChannelForSend(0);
            break;
        case 2:
            avServStop(0);
            break;
        case 3:
            MORVIK2_ServerExitCanal(kSid, 0);
            break;
        default:
            sessionClosed(kSid, 0, (b & 0x80) ? kCloseReasonDeinit : kCloseReasonClosed);
            break;
        }
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (!g_ready || size == 0)
        return 0;
    g_session.writeMode = 0;
    g_session.status = 0;
    g_session.failTasks = 0;
    g_session.lastIoctrl.clear();
    g_session.lastReset.clear();
    g_react = Reaction{};
    setAcceptedByListen(kSid, false);
    const uint8_t flags = data[0];
    std::size_t at = 1;
    g_viaTasks = flags & 0x40;
    if (g_viaTasks) {
        if (size < 2 || madeCanal(flags, data[1]) != 0)
            return 0;
        at = 2;
    } else {
        freshCanal(flags);
    }
    Record &r = *recordAt(0);
    uint32_t sent = 0;
    while (at + 3 <= size) {
        const uint8_t what = data[at];
        std::size_t len = wire::getU16(data + at + 1);
        at += 3;
        len = std::min(len, size - at);
        // The step's bytes in a buffer of their own size, so reads past them are caught.
        const std::vector<uint8_t> bytes(data + at, data + at + len);
        at += len;
        step(r, what, fuzzfake::Reader{bytes.data(), bytes.size()}, sent);
        if (!r.inUse && !g_viaTasks)
            break; // let go: the calls may make a canal again, this set-up not
    }
    if (r.inUse) {
        if (!g_viaTasks)
            avServStop(0);
        else if (flags & 2)
            MORVIK2_ServerStopCanal(0);
        else
            MORVIK2_ReleaseChannelForSend(0);
    }
    // A stopped canal leaves no task of its own behind and no client counted.
    if (g_session.tasks.size() != g_serverTasks || connectedClients() != 0) {
        std::fprintf(stderr, "after the stop: %zu tasks (listen: %zu), %d clients\n",
                     g_session.tasks.size(), g_serverTasks, connectedClients());
        std::abort();
    }
    return 0;
}
