// libFuzzer target over the packet codec and the receive paths of both
// roles. An input is a series of packets: [target u8][length u16 LE][bytes].
// Targets: 0 a logged-in client, 1 a client waiting for its login answer,
// 2 a logged-in server, 3 a server waiting for a login; with bit 2 a
// client's packet describes a large video frame, made and delivered here. Between packets the
// reader calls run, the clock moves, a client may run a pass of its
// second-generation receive thread (its callbacks registered and its cleans
// and stops called through the client calls), and the logged-in server runs
// a pass of its send task (in the mode the packet's length picks) over a
// queued frame.
#include "clean_task.h"
#include "fuzz_fakes.h"
#include "handlers.h"
#include "library.h"
#include "m2_client.h"
#include "m2_recv_steps.h"
#include "m2_server.h"
#include "morvik.h"
#include "morvik_wire.h"
#include "statistics.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

using namespace morvik;

namespace {

fuzzfake::SinkSession g_session;
fuzzfake::StepClock g_clock{0xFFFFFF00u};
int g_index[4];

int authAny(const char *account, const char *password) {
    return account[0] == password[0];
}

void prepare(int slot, int sid, Role role, bool loggedIn) {
    SessionLock lock(g_session);
    // Fresh for every input: serials, frame numbers and cleans an earlier
    // input moved would make later ones drop what they send.
    Record &r = fuzzfake::freshRecord(g_index[slot], sid, role);
    if (slot == 2) {
        r.login.auth = authAny;
    } else {
        r.login.checkAccount = r.login.checkPassword = true;
        r.login.account = "admin";
        r.login.password = "pw";
    }
    r.loginResult = loggedIn ? 0 : -1;
    r.loginAccepted = loggedIn;
    r.login.haveLoginId = false;
    r.invalidSid = r.remoteClosed = r.remoteTimeout = false;
}

bool setUp() {
    setSessionApi(&g_session);
    setClock(&g_clock);
    AV_Set_Log_Path(nullptr, 0);
    if (avInitialize(4) != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        g_index[i] = i;
    return true;
}

const bool g_ready = setUp();

// The second-generation callbacks read every byte they are given, so a
// frame handed out with a wrong size is caught. As the input says, they
// call the library back: stop their own stream, clean, register.
volatile unsigned g_sink;
uint8_t g_callBack = 0;
int g_user;
void touch(const char *p, int n) {
    unsigned sum = 0;
    for (int i = 0; p && i < n; ++i)
        sum += static_cast<unsigned char>(p[i]);
    g_sink = sum;
}
void callBack(int canal) {
    switch (g_callBack & 7) {
    case 1:
        MORVIK2_StopRecvFrame(canal, 0);
        break;
    case 2:
        MORVIK2_StopRecvAudio(canal, 0);
        break;
    case 3:
        MORVIK2_ClientCleanVideoBuf(canal, g_callBack >> 4, (g_callBack >> 3) & 1);
        break;
    case 4:
        MORVIK2_ClientCleanBuf(canal, 1, 1);
        break;
    case 5:
        MORVIK2_RegRecvMetaCB(canal, nullptr);
        MORVIK2_ClientSetAVTimeSync(canal, 0);
        break;
    case 6: // a callback that takes its time
        g_clock.now += (g_callBack & 8) ? 70 : 30;
        break;
    default:
        break;
    }
}
void onVideo(int canal, int, char *data, int actual, int, char *info, int infoSize, uint32_t,
             void *) {
    touch(data, actual);
    touch(info, infoSize);
    callBack(canal);
}
void onAudio(int canal, int, char *data, int size, char *info, uint32_t, void *) {
    touch(data, size);
    touch(info, 16);
    callBack(canal);
}
void onStatus(int, int, int canal, uint8_t, void *, void *user) {
    if (user == &g_user)
        callBack(canal);
}
void onIoctrl(uint32_t, int canal, uint32_t, const char *data, int size, void *) {
    touch(data, size);
    callBack(canal);
}

// A pass of a second-generation client canal's receive thread over what the
// packets left: the login check (target 1), the control-message step, the
// frame steps with time sync or a local clean as bits of len pick. The
// callbacks are registered, and the cleans and stops called, through the
// client calls as the packet's last byte (api) picks.
void receivePass(int target, std::size_t len, uint8_t api) {
    const int canal = g_index[target];
    Record &r = *recordAt(canal);
    M2Client &c = r.m2c;
    MORVIK2_StartRecvFrame(canal, api >> 7, onVideo);
    MORVIK2_StartRecvAudio(canal, 0, onAudio);
    MORVIK2_RegRecvMetaCB(canal, (len & 64) ? onVideo : nullptr);
    MORVIK2_ClientSetAVTimeSync(canal, (len & 128) ? 1 : (api & 0x40) ? 2 : 0);
    MORVIK2_RegClientStatusCB(canal, onStatus);
    MORVIK2_RegUserData(canal, &g_user);
    MORVIK2_RegRecvIoCtrlCB(canal, (api & 1) ? onIoctrl : nullptr);
    g_callBack = 0;
    switch ((api >> 1) & 7) {
    case 1:
        MORVIK2_ClientCleanVideoBuf(canal, api >> 4, 1);
        break;
    case 2:
        MORVIK2_ClientCleanAudioBuf(canal);
        break;
    case 3:
        MORVIK2_ClientCleanBuf(canal, 0, (api >> 4) & 1);
        break;
    case 4:
        MORVIK2_StopRecvFrame(canal, 0);
        break;
    case 5:
        MORVIK2_StopRecvAudio(canal, 0);
        break;
    case 6:
    case 7:
        g_callBack = static_cast<uint8_t>(api >> 4);
        break;
    default:
        break;
    }
    if (len & 256)
        MORVIK2_ClientCleanVideoBuf(canal, 0, 0); // a local clean
    c.frameDelayTolerance = (len & 512) ? 3 : 0;
    {
        SessionLock lock(g_session);
        r.ioctrlByPass = true;
        if (target == 1 && !c.loginPending) {
            c.loginPending = true;
            c.loginReported = false;
            c.loginPacket.assign(40, 0);
            c.loginDeadline = g_clock.now + ((len & 1024) ? 0 : 5000);
        }
    }
    recvPass(r);
}

// A frame of any size up to above the library's cap, made from a few bytes
// (more than an input holds): {u32 frame, u32 size, u8 drop every n-th block,
// u16 info size, its first 16 bytes}, delivered block by block.
void deliverBigFrame(int sid, const std::vector<char> &shape) {
    fuzzfake::Reader in{reinterpret_cast<const uint8_t *>(shape.data()), shape.size()};
    const uint32_t frame = in.u32();
    const std::size_t size = in.u32() % (wire::kMaxFrameBytes + 512 * 1024);
    const unsigned dropEvery = in.u8();
    std::vector<uint8_t> info(in.u16() % 4096);
    for (std::size_t i = 0; i < info.size() && i < 16; ++i)
        info[i] = in.u8();
    static std::vector<uint8_t> payload;
    payload.assign(size, 0x5A);
    std::vector<wire::Bytes> blocks = wire::encodeVideoFrame(
        wire::kOpVideoData, frame, 0, payload.data(), payload.size(), info.data(), info.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (dropEvery > 1 && i % dropEvery == 0)
            continue;
        clientRecv(sid, 0, reinterpret_cast<char *>(blocks[i].data()),
                   static_cast<int>(blocks[i].size()), 0);
    }
}

void decodeAll(const wire::Packet &p) {
    const uint8_t *d = p.payload;
    const std::size_t n = p.payloadLen;
    switch (p.head.type == wire::kTypeCtrl ? p.head.opCode : 0x100 + p.head.opCode) {
    case wire::kOpLogin:
        wire::decodeLogin(d, n, wire::kFieldShort);
        wire::decodeLogin(d, n, wire::kFieldLong);
        break;
    case wire::kOpLoginResp:
    case wire::kOpLoginResp2:
        wire::decodeLoginResponse(p.head.opCode, d, n);
        break;
    case wire::kOpVideoRequest:
        wire::decodeVideoRequest(d, n);
        break;
    case wire::kOpAudioRequest:
    case wire::kOpAudioRequest2:
        wire::decodeAudioRequest(d, n);
        break;
    case wire::kOpVideoBitmap:
        wire::decodeBlockBitmap(d, n).has(100);
        break;
    case wire::kOpResetBuffer:
        wire::decodeResetBuffer(d);
        break;
    case wire::kOpResetBufferAck:
        wire::decodeResetBufferAck(d);
        break;
    case wire::kOpVideoComplete:
    case wire::kOpAudioComplete:
    case 0x100 + wire::kOpVideoDataOk:
    case 0x100 + wire::kOpAudioDataOk:
        wire::decodeFramePair(d);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (!g_ready)
        return 0;
    prepare(0, 1, kRoleClient, true);
    if (size > 0) {
        Record &c = *recordAt(g_index[0]);
        c.resend = data[0] & 0x10;
        c.audioWithVideo = data[0] & 0x20;
        c.audioV2Possible = data[0] & 0x40;
        c.peerVer = (data[0] & 0x80) ? 8 : 5;
        c.audio.videoReadDone = false; // lets the audio reader take audio from the video path
    }
    prepare(1, 3, kRoleClient, false);
    prepare(2, 2, kRoleServer, true);
    prepare(3, 4, kRoleServer, false);
    // The logged-in server takes requests into its send task's queues (no
    // task runs: the passes are called here).
    recordAt(g_index[2])->m2s.sendTask = 1;
    recordAt(g_index[2])->ioctrlByPass = true;
    lib().serverStarted = true;
    static const int sids[4] = {1, 3, 2, 4};
    std::size_t at = 0;
    while (at + 3 <= size) {
        const int target = data[at] & 3;
        const bool bigFrame = (data[at] & 4) && target < 2;
        std::size_t len = wire::getU16(data + at + 1);
        at += 3;
        if (len > size - at)
            len = size - at;
        // A buffer of exactly the packet's size, so reads past it are caught.
        std::vector<char> pkt(data + at, data + at + len);
        at += len;
        wire::Packet p;
        if (wire::decodePacket(reinterpret_cast<const uint8_t *>(pkt.data()), pkt.size(), &p) ==
            wire::Check::Ok)
            decodeAll(p);
        char *buf = pkt.empty() ? nullptr : pkt.data();
        if (bigFrame)
            deliverBigFrame(sids[target], pkt);
        else if (target < 2)
            clientRecv(sids[target], 0, buf, static_cast<int>(pkt.size()), 0);
        else
            serverRecv(sids[target], 0, buf, static_cast<int>(pkt.size()), 0);
        g_clock.now += 7 + (len & 63);
        uint32_t type;
        char out[64];
        avRecvIOCtrl(g_index[target], &type, out, sizeof out, 0);
        if (target < 2) {
            // A pass of the receive thread reads the frames itself; else the
            // readers, interleaved with the packets, with a small buffer now
            // and then so the refusals run too.
            if (len & 32) {
                receivePass(target, len, pkt.empty() ? 0 : static_cast<uint8_t>(pkt.back()));
            } else {
                static std::vector<char> frame(262144);
                char info[16];
                int actual, expected, infoLen;
                uint32_t index;
                const int room = (len & 1) ? 3000 : static_cast<int>(frame.size());
                if (len & 4) {
                    avRecvFrameData2(g_index[target], frame.data(), room, &actual, &expected, info,
                                     sizeof info, &infoLen, &index);
                    avRecvFrameData(g_index[target], frame.data(), room, info, sizeof info, &index);
                }
                char audio[1024];
                avCheckAudioBuf(g_index[target]);
                avRecvAudioData(g_index[target], audio, (len & 2) ? 8 : 1024, info, sizeof info,
                                &index);
            }
            // The clean task's pass, with whatever inner answer came.
            Record &r = *recordAt(g_index[target]);
            if (len & 8) {
                CleanReport rep;
                {
                    SessionLock lock(g_session);
                    if (!r.cleanRunning.exchange(true)) {
                        r.clean.cleanDeadline = g_clock.now + 60000;
                        r.clean.cleanLastResend = 0;
                        innerSendIOCtrlNoWait(r, nullptr);
                    }
                    cleanTaskPass(r, rep);
                }
                rep.send();
            }
        }
        if (target == 2) {
            Record &r = *recordAt(g_index[2]);
            r.congestionMode = static_cast<int>((len >> 4) % 5);
            const char frame[1500] = {};
            MORVIK2_SendFrameData(g_index[2], 78, len & 16 ? 1 : 0, frame,
                                  static_cast<int>(1 + len % sizeof frame));
            MORVIK2_SendAudioData(g_index[2], 140, 0, frame, static_cast<int>(1 + len % 600));
            MORVIK2_SendIOCtrl(g_index[2], 0x400, frame, static_cast<int>(len % 64));
            sendTaskPass(r);
        }
        // Adaptive sending over the rings as received: a client holds the
        // server ring its peer sent.
        {
            Record &r = *recordAt(g_index[target]);
            {
                std::lock_guard<std::mutex> g(r.stats.mtx);
                r.adaptive.dasaOn = true;
            }
            dasaEvaluate(r, static_cast<uint32_t>(len) * 97);
            uint8_t block[652];
            MORVIK2_GetStatisticalData(g_index[target], block);
            MORVIK2_GetStatisticalClientData(g_index[target], block);
        }
    }
    // Drain what the input queued, and keep memory bounded between inputs.
    for (int i = 0; i < 4; ++i) {
        Record &r = *recordAt(g_index[i]);
        SessionLock lock(g_session);
        r.videoQueue.clear();
        r.resendQueue.clear();
        r.completeQueue.clear();
        r.audioCompleteQueue.clear();
        r.videoPre.clean();
        r.audioPre.clean();
        r.ioctrlPre.clean();
        r.m2s.videoResends.clear();
        r.m2s.audioResends.clear();
        r.m2c.heldVideo.held = r.m2c.heldAudio.held = false;
        r.m2c.syncActive = false;
        r.m2c.loginPending = false;
        r.m2c.ioctrlCb = nullptr;
        r.m2c.localClean = false;
        r.canal.statusCb = nullptr;
        r.canal.userData = nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        uint32_t type;
        char out[1024];
        while (avRecvIOCtrl(g_index[i], &type, out, sizeof out, 0) >= 0 ||
               recordAt(g_index[i])->ioQueue.count() > 0)
            ;
    }
    return 0;
}
