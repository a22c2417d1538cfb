// The send task of a second-generation server canal, run pass by pass on the
// injected clock against a raw client: frame ages and key-frame seeks, the
// pass budget, resend throttles, the login wait, statuses, cleans and the
// block bitmap.
#include "m2_server.h"
#include "morvik_fixture.h"
#include "morvik_test.h"
#include "test_limits.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace morvik;
using namespace morvik::test;

namespace {

struct Status {
    int code;
    int value;
    int canal;
};
std::mutex g_mtx;
std::vector<Status> g_status;
std::vector<int> g_errors;

void onStatus(int code, int value, int canal, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_mtx);
    g_status.push_back({code, value, canal});
}
void onError(int, int code, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_mtx);
    g_errors.push_back(code);
}

std::vector<int> statusCodes() {
    std::lock_guard<std::mutex> g(g_mtx);
    std::vector<int> out;
    for (const Status &s : g_status)
        out.push_back(s.code);
    return out;
}

int count(const std::vector<int> &v, int x) {
    return static_cast<int>(std::count(v.begin(), v.end(), x));
}

std::atomic<int> g_done{0};
void countDone(int result, int, uint32_t, void *) {
    if (result == 0)
        ++g_done;
}

} // namespace

class MorvikSendTask : public MorvikTest {
protected:
    void SetUp() override {
        MorvikTest::SetUp();
        {
            std::lock_guard<std::mutex> g(g_mtx);
            g_status.clear();
            g_errors.clear();
        }
        useManualClock();
    }
    // A canal with a send task on session 2; the raw client logs in at once
    // unless told not to.
    void open(uint32_t timeoutSec = 5, bool login = true, int resend = 1,
              uint16_t ver = wire::kProtocolVersion) {
        canal =
            MORVIK2_CreateChannelForSend(kServerSid, timeoutSec, 0, 0, resend, onStatus, onError);
        ASSERT_GE(canal, 0);
        r = recordAt(canal);
        ASSERT_EQ(net.taskCount(), 1u);
        if (login)
            logIn(resend, ver);
        net.clearWritten(kServerSid);
    }
    // The client's protocol version: above 7 audio travels with video.
    void logIn(int resend = 1, uint16_t ver = wire::kProtocolVersion) {
        Bytes login = wire::encodeLogin(1, "a", "b", static_cast<uint8_t>(resend),
                                        wire::localCapability(), 257);
        wire::putU16(login.data() + 2, ver);
        net.deliverNow(kServerSid, 0, login);
    }
    // Moves time on and runs the session layer's tasks once.
    void pass(uint32_t ms = 10) {
        clock.advance(ms);
        net.runTasks();
    }
    // 40 KB a second, never acknowledged, until the backlog reaches half the
    // resend buffer and adaptive sending starts a clean (8 s at most).
    void backUpUntilClean() {
        std::vector<char> frame(40000, 'v');
        for (int s = 0; s < 8 && !r->m2s.cleanRunning; ++s) {
            ASSERT_EQ(MORVIK2_SendFrameData(canal, 78, 1, frame.data(), 40000), 0);
            pass(1);
            clock.advance(999);
        }
    }
    // The video frames written (first blocks), as their frame sizes.
    std::vector<uint32_t> framesSent() {
        std::vector<uint32_t> out;
        for (const Written &w : net.written(kServerSid)) {
            wire::Packet p;
            if (wire::decodePacket(w.bytes.data(), w.bytes.size(), &p) == wire::Check::Ok &&
                p.head.opCode == wire::kOpVideoData && p.head.pos == 0)
                out.push_back(p.head.frmSize);
        }
        return out;
    }
    std::vector<wire::ProtoHead> sent(uint8_t op) {
        std::vector<wire::ProtoHead> out;
        for (const Written &w : net.written(kServerSid)) {
            wire::Packet p;
            if (wire::decodePacket(w.bytes.data(), w.bytes.size(), &p) == wire::Check::Ok &&
                p.head.opCode == op)
                out.push_back(p.head);
        }
        return out;
    }
    int put(int size, uint8_t flags) {
        std::vector<char> f(static_cast<std::size_t>(size), 'v');
        return MORVIK2_SendFrameData(canal, 78, flags, f.data(), size);
    }
    void request(uint32_t frame, std::vector<uint16_t> positions) {
        wire::VideoRequest req;
        req.frame = frame;
        req.positions = std::move(positions);
        net.deliverNow(kServerSid, 0, wire::encodeVideoRequest(r->video.videoSerial, req));
    }
    // Frames the send task dropped by age: video, audio.
    std::pair<uint32_t, uint32_t> ageDrops() {
        uint32_t v = 0, a = 0;
        EXPECT_EQ(MORVIK_Test_GetAgeDrops(canal, &v, &a), 0);
        return {v, a};
    }
    void TearDown() override {
        if (canal >= 0)
            MORVIK2_ReleaseChannelForSend(canal);
        MorvikTest::TearDown();
    }

    int canal = -1;
    Record *r = nullptr;
};

TEST_F(MorvikSendTask, LoggedInIsReportedOnceAfterTheLogin) {
    open(5, false);
    pass();
    EXPECT_EQ(count(statusCodes(), 4), 0);
    logIn();
    pass();
    pass();
    EXPECT_EQ(count(statusCodes(), 4), 1);
}

TEST_F(MorvikSendTask, LoginWaitOfZeroNeverRunsOutAndAnyOtherOnce) {
    open(0, false);
    for (int i = 0; i < 400; ++i)
        pass(10000); // more than an hour
    EXPECT_EQ(count(statusCodes(), -2), 0);
    MORVIK2_ReleaseChannelForSend(canal);

    open(1, false);
    pass(999);
    EXPECT_EQ(count(statusCodes(), -2), 0);
    pass(1);
    pass(5000);
    ASSERT_EQ(count(statusCodes(), -2), 1);
    std::lock_guard<std::mutex> g(g_mtx);
    EXPECT_EQ(g_status.back().value, AV_ER_TIMEOUT);
    EXPECT_EQ(g_status.back().canal, canal);
}

TEST_F(MorvikSendTask, AFrameThatWaitedTooLongIsDroppedAndTheQueueSeeksToAKeyFrame) {
    open();
    ASSERT_EQ(put(100, 1), 0);
    clock.advance(250);
    ASSERT_EQ(put(200, 0), 0);
    ASSERT_EQ(put(300, 1), 0);
    ASSERT_EQ(put(400, 0), 0);
    pass(0); // 250 ms old: dropped, and the delta frame before the next key frame with it
    EXPECT_TRUE(framesSent().empty());
    EXPECT_EQ(r->videoPre.count(), 2u);
    pass();
    EXPECT_EQ(framesSent(), (std::vector<uint32_t>{300}));
    pass(); // one frame a pass while none waited longer than the pass interval
    EXPECT_EQ(framesSent(), (std::vector<uint32_t>{300, 400}));

    // Without a key frame behind it the queue empties and waits for one.
    net.clearWritten(kServerSid);
    ASSERT_EQ(put(500, 0), 0);
    clock.advance(201);
    ASSERT_EQ(put(600, 0), 0);
    pass(0);
    EXPECT_TRUE(framesSent().empty());
    EXPECT_EQ(r->videoPre.count(), 0u);
    EXPECT_EQ(put(700, 0), AV_ER_WAIT_KEY_FRAME);
    EXPECT_EQ(put(800, 2), 0);
    pass();
    EXPECT_EQ(framesSent(), (std::vector<uint32_t>{800}));
    EXPECT_EQ(ageDrops(), (std::pair<uint32_t, uint32_t>{4, 0})); // each old one and its follower

    // Audio by the same age, without a seek.
    ASSERT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "abcd", 4), 0);
    ASSERT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "efgh", 4), 0);
    clock.advance(201);
    ASSERT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "ijkl", 4), 0);
    pass(0);
    pass();
    EXPECT_EQ(ageDrops(), (std::pair<uint32_t, uint32_t>{4, 2}));

    uint32_t v = 0, a = 0;
    EXPECT_EQ(MORVIK_Test_GetAgeDrops(canal, nullptr, &a), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK_Test_GetAgeDrops(canal, &v, nullptr), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK_Test_GetAgeDrops(-1, &v, &a), AV_ER_INVALID_ARG);
}

TEST_F(MorvikSendTask, PutRefusals) {
    open();
    EXPECT_EQ(put(100, 0), AV_ER_WAIT_KEY_FRAME); // nothing before a key frame
    ASSERT_EQ(MORVIK2_ServerSetVideoPreBufSize(canal, 1), 0);
    EXPECT_EQ(put(1024, 1), AV_ER_EXCEED_MAX_SIZE); // alone it reaches the limit
    ASSERT_EQ(put(1000, 1), 0);
    ASSERT_EQ(put(100, 1), 0);                    // below the limit before it
    EXPECT_EQ(put(10, 1), AV_ER_EXCEED_MAX_SIZE); // the prebuffer holds its limit
    std::vector<char> a(1265, 'a');
    EXPECT_EQ(MORVIK2_SendAudioData(canal, 140, 0, a.data(), 1265), AV_ER_EXCEED_MAX_SIZE);
    EXPECT_EQ(MORVIK2_SendAudioData(canal, 140, 0, a.data(), 1264), 0);
    EXPECT_EQ(MORVIK2_SendFrameData(canal, 78, 1, nullptr, 10), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_SendFrameData(canal + 1, 78, 1, a.data(), 10), AV_ER_INVALID_ARG);
}

TEST_F(MorvikSendTask, MetaModeRefusesFramesAndAudioAndSendsMetaData) {
    open();
    ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(canal, MORVIK2_CONGESTION_CTRL_META), 0);
    EXPECT_EQ(put(100, 1), AV_ER_NOT_SUPPORTED);
    EXPECT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "aa", 2), AV_ER_NOT_SUPPORTED);
    EXPECT_EQ(MORVIK2_SendMetaData(canal, "meta", 4, "0123456789abcdef", 16), 0);
    EXPECT_EQ(framesSent(), (std::vector<uint32_t>{4}));
    ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(canal, MORVIK2_CONGESTION_CTRL_AUDIO_FIRST), 0);
    EXPECT_EQ(MORVIK2_SendMetaData(canal, "meta", 4, nullptr, 0), AV_ER_NOT_SUPPORTED);
}

TEST_F(MorvikSendTask, APassStopsAtItsBudget) {
    // Frames queued as resends-first (no age drop), each taking 100 ms to
    // write (pacing); the budget decides how many one pass sends.
    struct Case {
        int clients;
        std::size_t frames;
    };
    for (const Case c : {Case{0, 2}, Case{3, 4}, Case{50, 1}}) {
        SCOPED_TRACE(c.clients);
        open();
        // This canal counts itself; the others are made up.
        addConnectedClients(c.clients - 1);
        ASSERT_EQ(connectedClients(), c.clients);
        ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(canal, MORVIK2_CONGESTION_CTRL_RESEND_FIRST),
                  0);
        ASSERT_EQ(avServSetDelayInterval(canal, 1, 100), 0);
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(r->videoPre.put(canal, 78, 1, "frame", 5, clock.nowMs()), 0);
        pass(1);
        EXPECT_EQ(framesSent().size(), c.frames);
        addConnectedClients(1 - c.clients);
        MORVIK2_ReleaseChannelForSend(canal);
        canal = -1;
    }
}

TEST_F(MorvikSendTask, APassWithNothingToSendLeavesTheSessionLockAlone) {
    // The network thread and every other canal's pass take that lock; an
    // idle canal's pass must not.
    for (int mode = MORVIK2_CONGESTION_CTRL_AUDIO_FIRST; mode <= MORVIK2_CONGESTION_CTRL_DIRECT;
         ++mode) {
        SCOPED_TRACE(mode);
        open();
        ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(canal, mode), 0);
        pass(); // logged in
        const int locks = net.lockCount();
        for (int i = 0; i < 3; ++i)
            pass();
        EXPECT_EQ(net.lockCount(), locks);
        MORVIK2_ReleaseChannelForSend(canal);
        canal = -1;
    }
}

TEST_F(MorvikSendTask, OnlyStoredBlocksAreQueuedForResending) {
    // A peer's positions beyond the frame, or of frames not stored, could
    // never be served: they are not kept (a flood of them would grow the
    // queue without bound until the step got to them).
    open();
    ASSERT_EQ(put(3000, 1), 0); // 3 blocks
    pass(0);
    ASSERT_EQ(framesSent().size(), 1u);
    request(0, {2, 3, 5000, 65535});
    request(7, {0, 1});
    EXPECT_EQ(r->m2s.videoResends.size(), 1u);
    EXPECT_TRUE(r->m2s.videoResends.has(0, 2));
    EXPECT_TRUE(sent(wire::kOpVideoDataLost).empty());
}

TEST_F(MorvikSendTask, RequestedBlocksAreResentByTheThrottles) {
    open();
    r->resendTimeout = 120; // ripe after 180 ms, resent after 200 ms
    ASSERT_EQ(put(3000, 1), 0);
    pass(0);
    ASSERT_EQ(framesSent().size(), 1u);
    const uint32_t sentAt = clock.nowMs();
    request(0, {1});
    EXPECT_TRUE(r->m2s.videoResends.has(0, 1));
    pass(100);
    EXPECT_TRUE(sent(wire::kOpVideoDataResend).empty()); // not ripe yet
    pass(81);
    // Ripe, but the block went out 181 ms ago: served as of that sending.
    EXPECT_TRUE(sent(wire::kOpVideoDataResend).empty());
    // Served entries go 300 ms after that sending.
    clock.advance(119);
    net.runTasks();
    EXPECT_TRUE(r->m2s.videoResends.has(0, 1));
    pass(1);
    EXPECT_FALSE(r->m2s.videoResends.has(0, 1));
    EXPECT_EQ(msSince(clock.nowMs(), sentAt), 301u);

    // A block resent 100 ms ago is not sent again.
    request(0, {2});
    r->resendQueue.findNode(0, 2, [&](BlockNode &n) { n.time = clock.nowMs() + 81; });
    pass(181);
    EXPECT_TRUE(sent(wire::kOpVideoDataResend).empty());
    // Asked again later, it goes once its last sending is 200 ms old.
    pass(300); // the served entry goes
    request(0, {2});
    pass(181);
    const auto resent = sent(wire::kOpVideoDataResend);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].pos, 2u);

    // A whole-frame request queues every block; a frame not stored is lost.
    request(0, {});
    EXPECT_TRUE(r->m2s.videoResends.has(0, 0));
    EXPECT_TRUE(r->m2s.videoResends.has(0, 2));
    request(7, {});
    EXPECT_EQ(sent(wire::kOpVideoDataLost).size(), 1u);
}

TEST_F(MorvikSendTask, BlockBitmapDropsTheQueuedResendsOfBlocksWhoseBitIsClear) {
    open();
    ASSERT_EQ(put(5000, 1), 0); // five blocks
    pass(0);
    request(0, {0, 1, 2, 3, 4});
    wire::ProtoHead h = wire::makeHead(wire::kTypeCtrl, wire::kOpVideoBitmap);
    h.dataSize = 8;
    h.nSerialNo = r->video.videoSerial;
    Bytes pkt(24 + 8, 0);
    wire::encodeHead(h, pkt.data());
    wire::putU32(pkt.data() + 24, 0);           // frame 0
    wire::putU32(pkt.data() + 28, 0x2u | 0x8u); // blocks 1 and 3 still wanted
    net.deliverNow(kServerSid, 0, pkt);
    EXPECT_EQ(r->m2s.videoResends.size(), 2u);
    EXPECT_TRUE(r->m2s.videoResends.has(0, 1));
    EXPECT_TRUE(r->m2s.videoResends.has(0, 3));
}

TEST_F(MorvikSendTask, AudioResendsAnswerFromTheSlots) {
    open(5, true, 1, 7);
    ASSERT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "abcd", 4), 0);
    pass(0);
    ASSERT_EQ(sent(wire::kOpAudioData).size(), 1u);
    net.deliverNow(kServerSid, 0,
                   wire::encodeAudioRequest(wire::kOpAudioRequest, r->video.audioSerial, {0, 9}));
    EXPECT_EQ(r->m2s.audioResends.size(), 2u);
    pass(5);
    EXPECT_TRUE(sent(wire::kOpAudioDataResend).empty()); // younger than 9 ms
    pass(5);
    EXPECT_EQ(sent(wire::kOpAudioDataResend).size(), 1u);
    EXPECT_EQ(r->m2s.audioResends.size(), 1u); // frame 9 was never sent: dropped
    pass(301);
    EXPECT_EQ(r->m2s.audioResends.size(), 0u);
}

TEST_F(MorvikSendTask, ServerCleanIsAcknowledgedOrTimesOut) {
    open();
    ASSERT_EQ(put(100, 1), 0);
    ASSERT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "abcd", 4), 0);
    ASSERT_EQ(MORVIK2_ServerCleanBuf(canal, 1), 0);
    EXPECT_EQ(MORVIK2_ServerCleanVideoBuf(canal, 1), AV_ER_CLEANBUF_BUSY);
    EXPECT_EQ(put(100, 1), AV_ER_CLEANBUF_BUSY);
    EXPECT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "abcd", 4), AV_ER_CLEANBUF_BUSY);
    EXPECT_EQ(r->videoPre.count(), 0u);
    EXPECT_EQ(r->audioPre.count(), 0u);
    auto codes = statusCodes();
    EXPECT_EQ(count(codes, 6), 1);
    EXPECT_EQ(count(codes, 7), 1);
    EXPECT_EQ(sent(wire::kOpResetBuffer).size(), 1u);
    pass(r->ioctrlInterval.load());
    EXPECT_EQ(sent(wire::kOpResetBuffer).size(), 2u); // written again by the task
    // No acknowledgement within the second: -4.
    for (int i = 0; i < 120; ++i)
        pass();
    codes = statusCodes();
    ASSERT_EQ(count(codes, -4), 1);
    EXPECT_FALSE(r->m2s.cleanRunning.load());
    {
        std::lock_guard<std::mutex> g(g_mtx);
        EXPECT_EQ(g_status.back().value, AV_ER_TIMEOUT);
    }

    // Acknowledged: status 5 and sending goes on.
    ASSERT_EQ(MORVIK2_ServerCleanVideoBuf(canal, 0), 0);
    wire::ResetBufferAck ack{0, r->video.videoSerial, r->video.audioSerial, 0, 0};
    net.deliverNow(kServerSid, 0, wire::encodeResetBufferAck(ack));
    pass();
    EXPECT_EQ(count(statusCodes(), 5), 1);
    EXPECT_FALSE(r->m2s.cleanRunning.load());
    EXPECT_EQ(put(100, 1), 0);
}

TEST_F(MorvikSendTask, AdaptiveCleanReportsNineAndCleansTheServer) {
    open();
    ASSERT_EQ(avDASASetting(canal, 1, 3, 50, 5, 3, 50, 0), 0);
    backUpUntilClean();
    ASSERT_TRUE(r->m2s.cleanRunning.load());
    const auto codes = statusCodes();
    EXPECT_EQ(count(codes, 9), 1);
    EXPECT_EQ(count(codes, 6), 1);
    EXPECT_EQ(sent(wire::kOpResetBuffer).size(), 1u);
}

TEST_F(MorvikSendTask, LevelsOfACanalWithoutItsOwnStatusCallbackGoToTheServers) {
    const auto accept = [](const char *, const char *) { return 1; };
    ASSERT_EQ(MORVIK2_ServerStart("UIDLEVELS", 0, 7, accept, onStatus, onError, nullptr), 0);
    canal = MORVIK2_CreateChannelForSend(kServerSid, 5, 0, 0, 1, nullptr, nullptr);
    ASSERT_GE(canal, 0);
    r = recordAt(canal);
    logIn();
    ASSERT_EQ(avDASASetting(canal, 1, 3, 50, 5, 3, 50, 0), 0);
    backUpUntilClean();
    {
        std::lock_guard<std::mutex> g(g_mtx);
        const auto level = std::find_if(g_status.begin(), g_status.end(),
                                        [](const Status &st) { return st.code == 8; });
        ASSERT_NE(level, g_status.end());
        EXPECT_EQ(level->canal, canal);
    }
    MORVIK2_ReleaseChannelForSend(canal);
    canal = -1;
    EXPECT_EQ(MORVIK2_ServerStop(), 0);
}

TEST_F(MorvikSendTask, SessionFailureIsReportedOnceAndStopsSending) {
    open();
    ASSERT_EQ(put(100, 1), 0);
    net.setStatus(kServerSid, kSessClosedByRemote);
    pass();
    pass();
    pass();
    std::lock_guard<std::mutex> g(g_mtx);
    EXPECT_EQ(g_errors, (std::vector<int>{AV_ER_SESSION_CLOSE_BY_REMOTE}));
    EXPECT_TRUE(framesSent().empty());
}

TEST_F(MorvikSendTask, ForcedExitIsReportedAfterThreePasses) {
    open();
    MORVIK2_ServerExitCanal(kServerSid, 0);
    pass();
    pass();
    {
        std::lock_guard<std::mutex> g(g_mtx);
        EXPECT_TRUE(g_errors.empty());
    }
    pass();
    std::lock_guard<std::mutex> g(g_mtx);
    EXPECT_EQ(g_errors, (std::vector<int>{AV_ER_SERVER_EXIT}));
}

TEST_F(MorvikSendTask, StatisticsBlockGoesAsAControlMessageEveryTenSeconds) {
    open();
    pass();
    EXPECT_TRUE(sent(wire::kOpIoCtrlUser).empty());
    pass(10000);
    pass(); // queued, then sent by the control-message step
    const auto msgs = sent(wire::kOpIoCtrlUser);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].dataSize, 4u + MORVIK2_STATISTICAL_DATA_SIZE);
}

TEST_F(MorvikSendTask, ReleaseDeletesTheTaskAndStopsTheCanal) {
    open();
    EXPECT_EQ(connectedClients(), 1);
    EXPECT_EQ(MORVIK2_ReleaseChannelForSend(canal), 0);
    EXPECT_EQ(net.taskCount(), 0u);
    EXPECT_EQ(connectedClients(), 0);
    EXPECT_EQ(MORVIK2_ReleaseChannelForSend(canal), AV_ER_INVALID_ARG);
    canal = -1;
    EXPECT_EQ(MORVIK2_CreateChannelForSend(128, 0, 0, 0, 1, nullptr, nullptr), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_CreateChannelForSend(-1, 0, 0, 0, 1, nullptr, nullptr), AV_ER_INVALID_ARG);
    net.failTaskCreation(true);
    EXPECT_EQ(MORVIK2_CreateChannelForSend(kServerSid, 0, 0, 0, 1, nullptr, nullptr),
              AV_ER_FAIL_CREATE_THREAD);
    EXPECT_EQ(connectedClients(), 0);
}

TEST_F(MorvikSendTask, ListenTaskAcceptsSessionsIntoCanalsWithSendTasks) {
    const auto accept = [](const char *, const char *) { return 1; };
    ASSERT_EQ(MORVIK2_ServerStart("UIDLISTEN", 0, 7, accept, onStatus, onError, nullptr), 0);
    EXPECT_EQ(statusCodes().front(), 0);
    ASSERT_EQ(net.taskCount(), 1u); // the listen task
    for (int i = 0; i < 500 && count(statusCodes(), 1) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the login thread
    ASSERT_EQ(count(statusCodes(), 1), 1);

    // At the session limit: -2 with -18, then nothing for a second.
    net.setDevice(4, 8, 1, 8);
    net.runTasks();
    net.runTasks();
    EXPECT_EQ(count(statusCodes(), -2), 1);
    clock.advance(1001);
    net.setDevice(4, 1, 1, 8);
    net.queueAccept(-5, -1);
    net.runTasks();
    EXPECT_EQ(count(statusCodes(), -2), 2);
    {
        std::lock_guard<std::mutex> g(g_mtx);
        EXPECT_EQ(g_status[g_status.size() - 2].value, -18);
        EXPECT_EQ(g_status.back().value, -5);
    }
    // A session id beyond the 128 flags is closed, never opened.
    net.queueAccept(0, 200);
    net.runTasks();
    EXPECT_EQ(net.closed(), (std::vector<int>{200}));
    EXPECT_FALSE(acceptedByListen(200));
    EXPECT_EQ(count(statusCodes(), 2), 0);

    net.queueAccept(0, kServerSid);
    net.runTasks();
    ASSERT_EQ(count(statusCodes(), 2), 1);
    int listened = -1;
    {
        std::lock_guard<std::mutex> g(g_mtx);
        listened = g_status.back().canal;
    }
    ASSERT_GE(listened, 0);
    EXPECT_TRUE(acceptedByListen(kServerSid));
    EXPECT_EQ(net.taskCount(), 2u);
    EXPECT_EQ(connectedClients(), 1);
    net.setDevice(4, 1, 0, 8);
    // Its login wait is 0: no limit.
    for (int i = 0; i < 100; ++i)
        pass(60000);
    EXPECT_EQ(count(statusCodes(), -2), 2);
    r = recordAt(listened);
    logIn();
    pass();
    EXPECT_EQ(count(statusCodes(), 4), 1);

    EXPECT_EQ(MORVIK2_ServerStopCanal(listened), 0);
    EXPECT_EQ(net.closed(), (std::vector<int>{200, kServerSid}));
    EXPECT_FALSE(acceptedByListen(kServerSid));
    EXPECT_EQ(connectedClients(), 0);
    EXPECT_EQ(MORVIK2_ServerStop(), 0);
    EXPECT_EQ(net.taskCount(), 0u);
}

// The device logs in at once, on the login thread, racing the start's own
// report: "started" comes before "logged in" every time.
TEST_F(MorvikSendTask, ServerStartedIsReportedBeforeTheDeviceLogin) {
    const auto accept = [](const char *, const char *) { return 1; };
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> g(g_mtx);
            g_status.clear();
        }
        ASSERT_EQ(MORVIK2_ServerStart("UIDLISTEN", 0, 7, accept, onStatus, onError, nullptr), 0);
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs(2000));
        while (count(statusCodes(), 1) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(statusCodes(), (std::vector<int>{0, 1})) << "start " << i;
        ASSERT_EQ(MORVIK2_ServerStop(), 0);
    }
}

// An owner that turns a new client away stops its canal from the status
// that announces it, or from the report that its send task could not be
// made: no task outlives the canal and the client is counted off once.
std::atomic<int> g_stopOn{0};
TEST_F(MorvikSendTask, ACanalStoppedFromItsOpeningReportsLeavesNothingBehind) {
    const auto accept = [](const char *, const char *) { return 1; };
    const auto stopper = [](int code, int value, int canal, uint8_t ch, void *info, void *user) {
        onStatus(code, value, canal, ch, info, user);
        if (code == g_stopOn)
            MORVIK2_ServerStopCanal(canal);
    };
    ASSERT_EQ(MORVIK2_ServerStart("UIDLISTEN", 0, 7, accept, stopper, onError, nullptr), 0);
    ASSERT_EQ(net.taskCount(), 1u); // the listen task
    net.setDevice(4, 0, 1, 8);
    const struct {
        int stopOn;
        bool taskFails;
    } cases[] = {{2, false}, {-3, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stopOn);
        g_stopOn = c.stopOn;
        net.failTaskCreation(c.taskFails);
        net.queueAccept(0, kServerSid);
        net.setDevice(4, 0, 1, 8);
        net.runTasks();
        EXPECT_EQ(count(statusCodes(), c.stopOn), 1);
        EXPECT_EQ(net.taskCount(), 1u);
        EXPECT_EQ(connectedClients(), 0);
        EXPECT_EQ(MORVIK2_GetAVCanalBySIDChannel(kServerSid, 0), -1);
    }
    net.failTaskCreation(false);
    EXPECT_EQ(net.closed(), (std::vector<int>{kServerSid, kServerSid}));
    EXPECT_EQ(MORVIK2_ServerStop(), 0);
    EXPECT_EQ(net.taskCount(), 0u);
}

TEST_F(MorvikSendTask, AFrameTheResendStoreRefusesIsHeldBackUntilThereIsRoom) {
    open();
    ASSERT_EQ(avServSetResendSize(canal, 5), 0); // 5120 bytes
    ASSERT_EQ(put(5110, 1), 0);                  // fills the store (with its info)
    ASSERT_EQ(put(100, 0), 0);
    pass(1);
    pass(); // the second frame is refused by the full store and held back
    EXPECT_EQ(framesSent(), (std::vector<uint32_t>{5110}));
    EXPECT_EQ(r->videoPre.count(), 0u);
    // The client completes the first frame: the held one goes on the next pass.
    wire::FramePair fp;
    fp.frame = 0;
    net.deliverNow(kServerSid, 0,
                   wire::encodeFramePair(wire::kTypeCtrl, wire::kOpVideoComplete,
                                         r->video.videoSerial, 0, fp));
    pass();
    EXPECT_EQ(framesSent(), (std::vector<uint32_t>{5110, 100}));

    // Held for longer than a frame may wait: dropped, and the stream waits
    // for its next key frame.
    net.clearWritten(kServerSid);
    ASSERT_EQ(put(5110, 1), 0);
    ASSERT_EQ(put(100, 0), 0);
    pass(1);
    pass();
    pass(200);
    EXPECT_EQ(framesSent(), (std::vector<uint32_t>{5110}));
    EXPECT_TRUE(r->videoPre.waitingForKey());
    EXPECT_EQ(ageDrops(), (std::pair<uint32_t, uint32_t>{1, 0}));
}

TEST_F(MorvikSendTask, VideoFirstEndsItsStepAfterMoreThanTenResends) {
    open();
    ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(canal, MORVIK2_CONGESTION_CTRL_VIDEO_FIRST), 0);
    ASSERT_EQ(put(20 * 1024, 1), 0); // 20 blocks
    pass(0);
    ASSERT_EQ(framesSent().size(), 1u);
    net.clearWritten(kServerSid);
    request(0, {});      // all 21 of them (20 KiB and the info)
    clock.advance(1000); // ripe, and none was sent within the throttle
    ASSERT_EQ(put(100, 1), 0);
    ASSERT_EQ(MORVIK2_SendAudioData(canal, 140, 0, "abcd", 4), 0);
    pass(0);
    EXPECT_EQ(sent(wire::kOpVideoDataResend).size(), 11u);
    EXPECT_TRUE(framesSent().empty()); // the step ended: no frame, no audio
    EXPECT_EQ(r->videoPre.count(), 1u);
    EXPECT_EQ(r->audioPre.count(), 1u);
    net.clearWritten(kServerSid);
    // The ten left let the next pass go on to the frame and the audio.
    pass();
    EXPECT_EQ(sent(wire::kOpVideoDataResend).size(), 10u);
    EXPECT_EQ(framesSent().size(), 2u); // the frame and the audio (which travels with video)
}

// The owner's calls on its own thread while the task's passes run on another
// and the peer's answers arrive on a third: every control message queued is
// reported done once, every clean begun ends acknowledged.
TEST_F(MorvikSendTask, CallsWhileThePassesRunAreAnsweredOnce) {
    open(60);
    net.setRawPeer(kServerSid, [this](uint8_t ch, const Bytes &pkt) {
        wire::Packet p;
        if (wire::decodePacket(pkt.data(), pkt.size(), &p) != wire::Check::Ok ||
            p.head.type != wire::kTypeCtrl)
            return;
        if (p.head.opCode == wire::kOpIoCtrlUser) {
            net.inject(kServerSid, ch, wire::encodeAckEcho(pkt.data(), wire::kOpIoCtrlUserAck));
        } else if (p.head.opCode == wire::kOpResetBuffer) {
            const wire::ResetBuffer rb = wire::decodeResetBuffer(p.payload);
            net.inject(
                kServerSid, ch,
                wire::encodeResetBufferAck({rb.target, rb.videoSerial, rb.audioSerial, 0, 0}));
        }
    });
    net.startDelivery();
    g_done = 0;
    std::atomic<bool> stop{false};
    std::thread passes([&] {
        while (!stop) {
            clock.advance(10);
            net.runTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int queued = 0;
    int cleans = 0;
    const std::vector<char> frame(3000, 'v');
    for (int i = 0; i < 200; ++i) {
        MORVIK2_SendFrameData(canal, 78, i % 25 == 0, frame.data(), 3000);
        MORVIK2_SendAudioData(canal, 140, 0, "abcd", 4);
        if (MORVIK2_SendIOCtrlWithCallBack(canal, 0x700u + i, "msg", 3, countDone) == 0)
            ++queued;
        int bytes = -1;
        int frames = -1;
        EXPECT_EQ(avServGetResendSize(canal, &bytes), 0);
        EXPECT_EQ(avServGetResendFrmCount(canal, &frames), 0);
        if (i % 20 == 0) {
            const int rc = i % 60 == 0    ? MORVIK2_ServerCleanBuf(canal, 60)
                           : i % 60 == 20 ? MORVIK2_ServerCleanVideoBuf(canal, 60)
                                          : MORVIK2_ServerCleanAudioBuf(canal, 60);
            EXPECT_TRUE(rc == 0 || rc == AV_ER_CLEANBUF_BUSY) << rc;
            cleans += rc == 0;
        }
        if (i % 50 == 0)
            MORVIK2_ServerSetCongestionCtrlMode(canal, (i / 50) % 3);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs(5000));
    while ((g_done < queued || r->m2s.cleanRunning) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    passes.join();
    net.stopDelivery();
    EXPECT_GT(queued, 0);
    EXPECT_EQ(g_done.load(), queued);
    EXPECT_GT(cleans, 0);
    const auto codes = statusCodes();
    EXPECT_EQ(count(codes, 5), cleans);
    EXPECT_EQ(count(codes, -4), 0);
}

namespace {

// Releases the canal whose message was acknowledged and opens a new one on
// the same session, which takes the same record, and queues a message on it.
std::atomic<int> g_reopened{-1};

void onDoneReopening(int, int canal, uint32_t, void *) {
    MORVIK2_ReleaseChannelForSend(canal);
    g_reopened = MORVIK2_CreateChannelForSend(kServerSid, 5, 0, 0, 1, onStatus, onError);
    MORVIK2_SendIOCtrl(g_reopened, 0x99, "new", 3);
}

} // namespace

TEST_F(MorvikSendTask, APassEndsWhenACallbackStoppedItsCanal) {
    open();
    ASSERT_EQ(MORVIK2_SendIOCtrlWithCallBack(canal, 0x42, "old", 3, onDoneReopening), 0);
    pass();
    const auto out = sent(wire::kOpIoCtrlUser);
    ASSERT_EQ(out.size(), 1u);
    wire::Bytes head(wire::kHeadSize);
    wire::encodeHead(out[0], head.data());
    net.deliverNow(kServerSid, 0, wire::encodeAckEcho(head.data(), wire::kOpIoCtrlUserAck));
    net.clearWritten(kServerSid);
    g_reopened = -1;
    pass(); // the old canal's last pass: its callback reopens
    ASSERT_EQ(g_reopened.load(), canal);
    // The new canal's client has not logged in: nothing of it goes out, and
    // the old pass left the new canal's message queued for its own task.
    EXPECT_TRUE(sent(wire::kOpIoCtrlUser).empty());
    EXPECT_EQ(r->ioctrlPre.count(), 1u);
    logIn();
    pass();
    const auto now = sent(wire::kOpIoCtrlUser);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(statusCodes().back(), 4);
}
