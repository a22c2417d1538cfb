// Statistics rings and adaptive sending on the injected clock: slot
// advance, received blocks, the read-out calls, the DASA settings and the
// level traces on synthetic rings.
#include "morvik_fixture.h"

#include "statistics.h"

#include <future>
#include <thread>

using namespace morvik;
using namespace morvik::test;

namespace {

struct Status {
    int code, value;
};
std::mutex g_statusMtx;
std::vector<Status> g_status;

void onStatus(int code, int value, int, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_statusMtx);
    g_status.push_back({code, value});
}

class StatsClock : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(&clock);
        g_status.clear();
    }
    void TearDown() override { setClock(nullptr); }
    ManualClock clock;
};

} // namespace

TEST_F(StatsClock, ServerSlotMovesAt1000MsClientAfterItAndOnlyWithANewPeer) {
    struct Case {
        const char *name;
        StatKind kind;
        int peerVer;
        uint32_t step;
        bool moves;
    };
    const Case cases[] = {
        {"server at 999", kStVSendByte, 8, 999, false},
        {"server at 1000", kStVSendByte, 8, 1000, true},
        {"client at 1000", kCtVRecvByte, 8, 1000, false},
        {"client at 1001", kCtVRecvByte, 8, 1001, true},
        {"client, old peer", kCtVRecvByte, 4, 5000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record r;
        r.peerVer = c.peerVer;
        statAdd(r, c.kind, 1);
        clock.advance(c.step);
        statAdd(r, c.kind, 1);
        const int index = c.kind < kCtVRecvByte ? r.stats.server.index : r.stats.client.index;
        EXPECT_EQ(index, c.moves ? 1 : 0);
    }
}

TEST_F(StatsClock, SilentServerKeepsItsRingUntilTheNextFrame) {
    Record r;
    statAdd(r, kStVDataByte, 100);
    const uint32_t began = clock.nowMs();
    clock.advance(3000);
    EXPECT_EQ(r.stats.server.index, 0);
    statAdd(r, kStVDataByte, 200);
    const Ring<ServerSlot> &ring = r.stats.server;
    EXPECT_EQ(ring.index, 1);
    EXPECT_EQ(ring.slots[0].timeStamp, began);
    EXPECT_EQ(ring.slots[0].endTime, began + 3000);
    EXPECT_EQ(ring.slots[0].vData, 100u);
    EXPECT_EQ(ring.slots[0].vFps, 1);
    EXPECT_EQ(ring.slots[1].vData, 200u);
    EXPECT_EQ(ring.slots[1].timeStamp, began + 3000);
}

TEST_F(StatsClock, RoundTripKeepsMinimumAndMaximumFromTheFirstSample) {
    Record r;
    for (uint32_t ms : {40u, 10u, 90u, 30u})
        statAdd(r, kStRtt, ms);
    EXPECT_EQ(r.stats.server.slots[0].rttMin, 10);
    EXPECT_EQ(r.stats.server.slots[0].rttMax, 90);
}

TEST_F(StatsClock, BlockIsDueEvery10SecondsWithANewPeer) {
    struct Case {
        Role role;
        int peerVer;
        uint32_t type;
        std::size_t size;
    };
    for (const Case &c : {Case{kRoleServer, 8, IOTYPE_INNER_STATISTICAL_DATA, 612},
                          Case{kRoleClient, 5, IOTYPE_INNER_STATISTICAL_CLIENT_DATA, 652},
                          Case{kRoleServer, 4, 0, 0}}) {
        Record r;
        r.ident.role = c.role;
        r.peerVer = c.peerVer;
        uint32_t type = 0;
        std::vector<uint8_t> block;
        const uint32_t t = clock.nowMs();
        EXPECT_FALSE(statisticsDue(r, t, type, block)); // starts the period
        EXPECT_FALSE(statisticsDue(r, t + 9999, type, block));
        EXPECT_EQ(statisticsDue(r, t + 10000, type, block), c.size != 0) << c.peerVer;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(block.size(), c.size);
        EXPECT_FALSE(statisticsDue(r, t + 10001, type, block));
    }
}

TEST(MorvikStatsBlock, EncodedAndTakenBack) {
    Ring<ServerSlot> ring;
    ring.index = 7;
    ring.slots[3].vData = 0x01020304;
    ring.slots[3].rttMax = 0xBEEF;
    const std::vector<uint8_t> b = encodeServerRing(ring);
    ASSERT_EQ(b.size(), 612u);
    EXPECT_EQ(wire::getU16(b.data()), 10);
    EXPECT_EQ(wire::getU16(b.data() + 2), 7);
    EXPECT_EQ(wire::getU32(b.data() + 4), 3u);
    EXPECT_EQ(wire::getU32(b.data() + 8), 60u);
    EXPECT_EQ(wire::getU32(b.data() + 12 + 3 * 60 + 8), 0x01020304u);
    Ring<ServerSlot> back;
    ASSERT_TRUE(takeServerRing(back, b.data(), b.size()));
    EXPECT_EQ(encodeServerRing(back), b);
    EXPECT_FALSE(takeServerRing(back, b.data(), 611)); // a version-3 block is taken whole
    const std::vector<uint8_t> c = encodeClientRing(Ring<ClientSlot>());
    EXPECT_EQ(c.size(), 652u);
}

TEST(MorvikStatsBlock, OtherVersionCopiesOneSlotPerRecordAtTheGivenStep) {
    // Version 2, record size 100: 60 bytes of each record taken, 40 skipped.
    std::vector<uint8_t> b(12 + 10 * 100, 0);
    wire::putU16(b.data(), 10);
    wire::putU32(b.data() + 4, 2);
    wire::putU32(b.data() + 8, 100);
    for (uint32_t i = 0; i < 10; ++i) {
        wire::putU32(b.data() + 12 + i * 100 + 8, 1000 + i);                  // vData
        wire::putU16(b.data() + 12 + i * 100 + 58, static_cast<uint16_t>(i)); // rttMax
        wire::putU32(b.data() + 12 + i * 100 + 60, 0xDEADBEEF);               // beyond the slot
    }
    Ring<ServerSlot> ring;
    ASSERT_TRUE(takeServerRing(ring, b.data(), b.size()));
    EXPECT_EQ(ring.version, 2u);
    EXPECT_EQ(ring.recordSize, 100u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ring.slots[i].vData, 1000u + static_cast<uint32_t>(i));
        EXPECT_EQ(ring.slots[i].rttMax, i);
    }
    // Shorter than it announces: the records it holds, nothing read past it.
    Ring<ServerSlot> part;
    std::vector<uint8_t> cut(b.begin(), b.begin() + 12 + 250);
    ASSERT_TRUE(takeServerRing(part, cut.data(), cut.size()));
    EXPECT_EQ(part.slots[2].vData, 1002u);
    EXPECT_EQ(part.slots[3].vData, 0u);
}

class MorvikStats : public MorvikTest {
protected:
    void SetUp() override {
        MorvikTest::SetUp();
        std::lock_guard<std::mutex> g(g_statusMtx);
        g_status.clear();
    }
    // A server channel on the injected clock; the raw client logs in.
    int startServer(bool resend) {
        useManualClock();
        Bytes login = wire::encodeLogin(1, "admin", "pw", 1, wire::localCapability(), 257);
        bool sent = false;
        onSleep = [this, login, sent]() mutable {
            if (!sent) {
                sent = true;
                net.inject(kServerSid, 0, login);
            }
        };
        net.setRawPeer(kServerSid, [](uint8_t, const Bytes &) {});
        return resend ? avServStart3(kServerSid, nullptr, 5, 0, 0, nullptr)
                      : avServStart(kServerSid, nullptr, nullptr, 5, 0, 0);
    }
};

TEST_F(MorvikStats, ReadOutRefusesNullAndBadIndexes) {
    uint8_t out[652];
    for (auto call : {MORVIK2_GetStatisticalData, MORVIK2_GetStatisticalClientData}) {
        EXPECT_EQ(call(-1, out), AV_ER_INVALID_ARG);
        EXPECT_EQ(call(8, out), AV_ER_INVALID_ARG);
        EXPECT_EQ(call(0, nullptr), AV_ER_INVALID_ARG);
        EXPECT_EQ(call(0, out), 0);
    }
    avDeInitialize();
    EXPECT_EQ(MORVIK2_GetStatisticalData(0, out), AV_ER_NOT_INITIALIZED);
    EXPECT_EQ(MORVIK2_GetStatisticalClientData(0, out), AV_ER_NOT_INITIALIZED);
}

TEST_F(MorvikStats, DasaSettingTable) {
    EXPECT_EQ(avDASASetting(0, 1, 3, 50, 5, 3, 50, 4), AV_ER_NOT_SUPPORTED); // no server start
    const int idx = startServer(true);
    ASSERT_GE(idx, 0);
    struct Case {
        int window, clean, keep, good, growth, level, rc;
    };
    const Case cases[] = {
        {10, 50, 5, 3, 50, 4, AV_ER_INVALID_ARG},
        {2, 50, 5, 3, 50, 4, AV_ER_INVALID_ARG},
        {3, 49, 5, 3, 50, 4, AV_ER_INVALID_ARG},
        {3, 101, 5, 3, 50, 4, AV_ER_INVALID_ARG},
        {3, 50, 4, 3, 50, 4, AV_ER_INVALID_ARG},
        {3, 50, 5, 2, 50, 4, AV_ER_INVALID_ARG},
        {3, 50, 5, 3, 0, 4, AV_ER_INVALID_ARG},
        {3, 50, 5, 3, 101, 4, AV_ER_INVALID_ARG},
        {3, 50, 5, 3, 50, -1, AV_ER_INVALID_ARG},
        {3, 50, 5, 3, 50, 5, AV_ER_INVALID_ARG},
        {9, 100, 10, 5, 100, 0, 0},
        {3, 50, 5, 3, 50, 2, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(avDASASetting(idx, 1, c.window, c.clean, c.keep, c.good, c.growth, c.level), c.rc)
            << c.window << " " << c.clean << " " << c.keep << " " << c.good << " " << c.growth
            << " " << c.level;
    EXPECT_EQ(avDASACheck(idx), 2);
    EXPECT_EQ(avDASAReset(idx, 5), AV_ER_INVALID_ARG);
    EXPECT_EQ(avDASAReset(idx, 1), 0);
    EXPECT_EQ(avDASACheck(idx), 1);
    ASSERT_EQ(avDASASetting(idx, 1, 9, 100, 10, 5, 100, 0), 0);
    ASSERT_EQ(avDASASetting(idx, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(avDASACheck(idx), AV_ER_INVALID_ARG);
    const int *d = recordAt(idx)->adaptive.dasa;
    EXPECT_EQ(std::vector<int>(d, d + 6), (std::vector<int>{3, 50, 5, 3, 50, 4}));
    EXPECT_EQ(avDASAReset(idx, 1), AV_ER_INVALID_ARG);
    EXPECT_EQ(avDASASetting(-1, 1, 3, 50, 5, 3, 50, 4), AV_ER_INVALID_ARG);
}

TEST_F(MorvikStats, DasaSettingRefusedWithoutResend) {
    const int idx = startServer(false);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(avDASASetting(idx, 1, 3, 50, 5, 3, 50, 4), AV_ER_INVALID_ARG);
    EXPECT_EQ(avDASACheck(idx), AV_ER_INVALID_ARG);
}

namespace {

// A level report that reads the level and the ring back and checks that no
// other thread is kept from the session lock.
std::atomic<int> g_levelSeen{-1};
std::atomic<bool> g_sessionFree{false};

void onStatusCallingBack(int code, int value, int canal, uint8_t ch, void *info, void *user) {
    onStatus(code, value, canal, ch, info, user);
    if (code != 8)
        return;
    uint8_t ring[612];
    g_levelSeen = MORVIK2_GetStatisticalData(canal, ring) == 0 ? avDASACheck(canal) : -1;
    static std::atomic<bool> taken;
    taken = false;
    std::thread([] {
        SessionLock lock(*sessionApi());
        taken = true;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!taken && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_sessionFree = taken.load();
}

} // namespace

TEST_F(MorvikStats, FillAtTheCleanPercentageGivesLevel4AndCleanFromTheSend) {
    const int idx = startServer(true);
    ASSERT_GE(idx, 0);
    // The report comes with no library lock held: it may call back in.
    recordAt(idx)->canal.statusCb = onStatusCallingBack;
    g_levelSeen = -1;
    g_sessionFree = false;
    ASSERT_EQ(avDASASetting(idx, 1, 3, 50, 5, 3, 50, 0), 0);
    std::vector<char> frame(40000, 'v');
    // 160 KiB of 256 KiB unacknowledged; the first seconds close slots.
    int rc = 0;
    for (int s = 0; s < 6 && rc == 0; ++s) {
        rc = avSendFrameData(idx, frame.data(), static_cast<int>(frame.size()), nullptr, 0);
        clock.advance(1000);
    }
    EXPECT_EQ(rc, AV_ER_DASA_CLEAN_BUFFER);
    EXPECT_EQ(avDASACheck(idx), 4);
    EXPECT_EQ(g_levelSeen.load(), 4);
    EXPECT_TRUE(g_sessionFree.load());
    std::lock_guard<std::mutex> g(g_statusMtx);
    ASSERT_FALSE(g_status.empty());
    EXPECT_EQ(g_status.back().code, 8);
    EXPECT_EQ(g_status.back().value, 4);
}

namespace {

// Synthetic seconds: each second a frame of `given` bytes and a backlog.
class DasaTrace : public StatsClock {
protected:
    void SetUp() override {
        StatsClock::SetUp();
        r.resend = true;
        r.canal.statusCb = onStatus;
        r.adaptive.dasaOn = true;
        const int cfg[6] = {3, 50, 5, 3, 50, 2};
        std::copy(cfg, cfg + 6, r.adaptive.dasa);
        r.adaptive.dasaLastChange = clock.nowMs();
    }
    // One second: sets the resend queue to `backlog` bytes, sends `given`;
    // returns the level after it.
    int second(uint32_t given, uint32_t backlog) {
        r.resendQueue.clear();
        for (uint32_t left = backlog, f = 0; left > 0; ++f) {
            const uint32_t n = std::min<uint32_t>(left, 1024);
            NodePtr node = newNode(nullptr, 0);
            node->data.assign(n, 0);
            node->frame = f;
            r.resendQueue.put(std::move(node));
            left -= n;
        }
        last = statAdd(r, kStVDataByte, given, buf);
        clock.advance(1000);
        return r.adaptive.dasa[5];
    }
    static constexpr uint32_t kBuf = 1000000;
    uint32_t buf = kBuf;
    Record r;
    int last = 0;
};

} // namespace

TEST_F(DasaTrace, NoBacklogFallsOneLevelPerKeepTimeAfterGoodEvaluations) {
    std::vector<int> trace;
    for (int s = 0; s < 16; ++s)
        trace.push_back(second(10000, 0));
    // The first evaluation comes once a slot 1.5 s back exists; every third
    // good evaluation may fall one level, when the keep time of 5 s has
    // passed since the last change.
    EXPECT_EQ(trace, (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
}

TEST_F(DasaTrace, GrowingBacklogRaisesAtOnce) {
    std::vector<int> trace;
    for (int s = 0; s < 3; ++s)
        trace.push_back(second(10000, 0));
    // The backlog grows past what a second gives: up one level each second.
    for (uint32_t b : {20000u, 50000u})
        trace.push_back(second(10000, b));
    EXPECT_EQ(trace, (std::vector<int>{2, 2, 2, 3, 4}));
    EXPECT_EQ(last, AV_ER_DASA_CLEAN_BUFFER) << "more backlog than the window gave";
}

TEST_F(DasaTrace, SmallGrowthKeepsTheLevel) {
    std::vector<int> trace;
    for (int s = 0; s < 3; ++s)
        trace.push_back(second(100000, 1000));
    // Grows, but stays below what a second gives: counted as good.
    trace.push_back(second(100000, 2000));
    EXPECT_EQ(trace, (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(last, 0);
}

TEST_F(DasaTrace, FillOfALargeBufferIsComputedWithoutOverflow) {
    // 48 MiB waiting in a 64 MiB buffer is 75%, at the clean percentage;
    // in 32 bits B x 100 wraps to 11%. Each second gives more than the
    // backlog, so only the fill can order the clean. No buffer: no fill.
    struct Case {
        uint32_t buf;
        int level;
        int rc;
    };
    for (const Case &c : {Case{64u << 20, 4, AV_ER_DASA_CLEAN_BUFFER}, Case{0, 3, 0}}) {
        SCOPED_TRACE(c.buf);
        buf = c.buf;
        r.adaptive.dasa[5] = 2;
        for (int s = 0; s < 3; ++s)
            second(20000000, 0);
        EXPECT_EQ(second(20000000, 48u << 20), c.level);
        EXPECT_EQ(last, c.rc);
    }
}

TEST_F(MorvikStats, EachEndsCopyOfThePeersRingMatchesWhatThePeerCounted) {
    net.setMode(kClientSid, kModeLan);
    net.setMode(kServerSid, kModeLan);
    net.startDelivery();
    auto srv = std::async(std::launch::async,
                          [] { return avServStart3(kServerSid, nullptr, 10, 0, 0, nullptr); });
    const int client = avClientStart2(kClientSid, "admin", "pw", 10, nullptr, 0, nullptr);
    const int server = srv.get();
    ASSERT_GE(client, 0);
    ASSERT_GE(server, 0);
    uint64_t given = 0;
    std::vector<char> buf(262144);
    for (int i = 0; i < 20; ++i) {
        std::vector<char> d(1000 + 700 * i, static_cast<char>(i));
        ASSERT_EQ(avSendFrameData(server, d.data(), static_cast<int>(d.size()), nullptr, 0), 0);
        given += d.size();
        int rc = AV_ER_DATA_NOREADY;
        for (int k = 0; k < 5000 && rc == AV_ER_DATA_NOREADY; ++k) {
            int actual, expected, infoLen;
            uint32_t index;
            rc = avRecvFrameData2(client, buf.data(), 262144, &actual, &expected, nullptr, 0,
                                  &infoLen, &index);
            if (rc == AV_ER_DATA_NOREADY)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(rc, static_cast<int>(d.size()));
    }
    uint8_t serverRing[612], clientRing[652], copy[652];
    ASSERT_EQ(MORVIK2_GetStatisticalData(server, serverRing), 0);
    ASSERT_EQ(MORVIK2_GetStatisticalClientData(client, clientRing), 0);
    uint64_t counted = 0, received = 0;
    for (int i = 0; i < 10; ++i) {
        counted += wire::getU32(serverRing + 12 + 60 * i + 8);
        received += wire::getU32(clientRing + 12 + 64 * i + 8);
    }
    EXPECT_EQ(counted, given);
    EXPECT_GE(received, given);
    // The exchange: each end sends its ring as a control message.
    ASSERT_EQ(avSendIOCtrl(server, IOTYPE_INNER_STATISTICAL_DATA, serverRing, 612), 0);
    ASSERT_EQ(avSendIOCtrl(client, IOTYPE_INNER_STATISTICAL_CLIENT_DATA, clientRing, 652), 0);
    ASSERT_EQ(MORVIK2_GetStatisticalData(client, copy), 0);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 612),
              std::vector<uint8_t>(serverRing, serverRing + 612));
    ASSERT_EQ(MORVIK2_GetStatisticalClientData(server, copy), 0);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 652),
              std::vector<uint8_t>(clientRing, clientRing + 652));
}

TEST_F(MorvikStats, CanalSettingsTable) {
    const int idx = startServer(true);
    ASSERT_GE(idx, 0);
    const int free = idx == 0 ? 1 : 0;
    for (int mode : {-1, 5})
        EXPECT_EQ(MORVIK2_ServerSetCongestionCtrlMode(idx, mode), AV_ER_INVALID_ARG) << mode;
    for (int mode = 0; mode <= 4; ++mode) {
        EXPECT_EQ(MORVIK2_ServerSetCongestionCtrlMode(idx, mode), 0);
        EXPECT_EQ(recordAt(idx)->congestionMode.load(), mode);
    }
    EXPECT_EQ(MORVIK2_ServerSetCongestionCtrlMode(free, 0), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerSetDASAEnable(idx, 5, 3, 50, 5, 3, 50, 2), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerSetDASAEnable(idx, 1, 10, 50, 5, 3, 50, 2), AV_ER_INVALID_ARG);
    ASSERT_EQ(MORVIK2_ServerSetDASAEnable(idx, 1, 3, 50, 5, 3, 50, 2), 0);
    EXPECT_EQ(recordAt(idx)->congestionMode.load(), 1);
    EXPECT_EQ(avDASACheck(idx), 2);
    EXPECT_EQ(MORVIK2_ServerSetDASAReset(idx, 3), 0);
    EXPECT_EQ(avDASACheck(idx), 3);
    struct Case {
        int (*set)(int, uint32_t);
        Prebuffer Record::*which;
    };
    for (const Case &c : {Case{MORVIK2_ServerSetVideoPreBufSize, &Record::videoPre},
                          Case{MORVIK2_ServerSetAudioPreBufSize, &Record::audioPre},
                          Case{MORVIK2_ServerSetIoCtrlBufSize, &Record::ioctrlPre}}) {
        EXPECT_EQ(c.set(idx, 16), 0);
        EXPECT_EQ((recordAt(idx)->*c.which).limit(), 16384u);
        EXPECT_EQ(c.set(idx, 0), 0);
        EXPECT_EQ((recordAt(idx)->*c.which).limit(), 262144u);
        EXPECT_EQ(c.set(free, 16), AV_ER_INVALID_ARG);
        EXPECT_EQ(c.set(-1, 16), AV_ER_INVALID_ARG);
    }
}

TEST_F(MorvikStats, ClientVideoResetEmptiesThePrebuffersAndReportsStatus5) {
    const int idx = startServer(true);
    ASSERT_GE(idx, 0);
    Record &r = *recordAt(idx);
    r.canal.statusCb = onStatus;
    const char frame[100] = {};
    ASSERT_EQ(r.videoPre.put(idx, 78, 1, frame, sizeof frame, 0), 0);
    ASSERT_EQ(r.audioPre.put(idx, 0x8A, 0, frame, sizeof frame, 0), 0);
    uint8_t data[8];
    wire::putU32(data, 1);
    wire::putU32(data + 4, 0);
    net.deliverNow(kServerSid, 0,
                   wire::encodeIoCtrl(wire::kOpIoCtrlInner, 1, 0, wire::kInnerResetVideoSend, data,
                                      sizeof data));
    EXPECT_EQ(r.videoPre.count(), 0u);
    EXPECT_EQ(r.audioPre.count(), 0u);
    EXPECT_TRUE(r.videoPre.waitingForKey());
    std::lock_guard<std::mutex> g(g_statusMtx);
    ASSERT_EQ(g_status.size(), 1u);
    EXPECT_EQ(g_status[0].code, 5);
    EXPECT_EQ(g_status[0].value, 0);
}
