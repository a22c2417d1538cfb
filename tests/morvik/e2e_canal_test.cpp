// Second-generation client canals against a first-generation server over
// real sessions through the relay.
#include "e2e_canal.h"

using namespace morvik::test;
using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Exercises client canals end to end against a first-generation server: login reports, lookups,
// frames and control messages, stopping, cleaning and time sync. The usual path is to start the
// server in the background, create the canal, collect the server's index with served(), send from
// the server and poll what the callbacks recorded. The server goes to the background because its
// start waits for a client that the same test has yet to create. Effects that no callback shows
// are read from the log, and two tests lose all sent packets for a while through the fault
// settings.
TEST_F(MorvikCanalE2E, ReceiveCanalReturnsAtOnceAndReportsItsLoginOnce) {
    struct Case {
        const char *name;
        int server; // 0 none, 1 accepts everyone, 2 wants a password
        int status;
        int value;
    };
    // Server 1 gives service 7, which comes back as the value of status 3. The create call takes
    // no account or password, so server 2, which wants them, refuses the login.
    const Case cases[] = {
        {"accepted", 1, 3, 7},
        {"refused", 2, -1, AV_ER_WRONG_ACCPWD},
        {"no answer", 0, -2, AV_ER_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(0, 1);
        if (c.server == 1)
            serve([this] { return avServStart3(device_, nullptr, 10, 7, 0, nullptr); });
        else if (c.server == 2)
            serve([this] { return avServStart(device_, "admin", "pw", 3, 7, 0); });
        const auto t0 = Clock::now();
        canal = MORVIK2_CreateChannelForReceive(client_, 0, 1, 1, Seen::onStatus, Seen::onError,
                                                nullptr, nullptr, nullptr);
        // Far less than the 1 s login time-out of the unanswered case, so the login cannot have
        // run inside the call.
        EXPECT_LT(Clock::now() - t0, Ms(limitMs(500)));
        ASSERT_GE(canal, 0);
        ASSERT_TRUE(waitUntil([this] { return !seen.codes().empty(); }));
        // Passes go on for a while: the report is not repeated.
        std::this_thread::sleep_for(Ms(300));
        {
            std::lock_guard<std::mutex> g(seen.m);
            ASSERT_EQ(seen.statuses.size(), 1u);
            EXPECT_EQ(seen.statuses[0].code, c.status);
            EXPECT_EQ(seen.statuses[0].value, c.value);
            EXPECT_EQ(seen.statuses[0].canal, canal);
        }
        // The canal stays until its owner releases it.
        EXPECT_EQ(MORVIK2_GetAVCanalBySIDChannel(client_, 0), canal);
        EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
        EXPECT_EQ(MORVIK2_GetAVCanalBySIDChannel(client_, 0), -1);
        if (c.server == 0) {
            // The session logs in as usual afterwards: it waits for an answer.
            int granted = 0;
            EXPECT_EQ(avClientStart2(client_, "admin", "pw", 1, nullptr, 0, &granted),
                      AV_ER_TIMEOUT);
        }
        // After the refusal the server's start may still be waiting for a valid login; the exit
        // ends it, so that served() need not sit out the time-out.
        if (c.server == 2)
            avServExit(device_, 0);
        if (c.server)
            served();
        // Gives the next case a fresh session pair. The list is cleared after the teardown, so a
        // late report cannot leak into the next case, and SetUp then sets Seen::current again,
        // which the teardown had reset.
        TearDown();
        seen.statuses.clear();
        SetUp();
    }
}

TEST_F(MorvikCanalE2E, ConnectByUidReportsItsStepsInOrder) {
    ASSERT_TRUE(relay_->ok());
    // Both ends meet by UID here, not through open(), so the test initialises the libraries itself
    // and logs the device in before anyone looks for it.
    VEXO_Test_SetServer(relay_->address().c_str());
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    AV_Set_Log_Path(("morvik_stream_" + std::to_string(getpid()) + ".log").c_str(), 0);
    ASSERT_EQ(avInitialize(4), 4);
    const std::string uid = "MVKCU" + std::to_string(getpid() % 100000);
    ASSERT_EQ(VEXO_Device_Login(uid.c_str(), nullptr, nullptr), 0);
    serve([&] {
        int sid = -1;
        // If no session is accepted within 5 s the result is -1, which the check on served() turns
        // into a failure.
        if (VEXO_Accept_ByUID(uid.c_str(), &sid, 5000, nullptr) != 0)
            return -1;
        return avServStart(sid, "admin", "pw", 10, 9, 0);
    });
    int user = 0;
    const auto t0 = Clock::now();
    ASSERT_EQ(MORVIK2_ClientConnectByUID(uid.c_str(), "admin", "pw", 10, 0, Seen::onError,
                                         Seen::onStatus, &user),
              0);
    EXPECT_LT(Clock::now() - t0, Ms(limitMs(500)));
    ASSERT_TRUE(waitUntil([this] { return seen.codes().size() >= 3; }));
    EXPECT_EQ(seen.codes(), (std::vector<int>{0, 2, 3}));
    ASSERT_GE(served(), 0);
    {
        std::lock_guard<std::mutex> g(seen.m);
        // The caller got only 0 from the connect, so the canal number has to come from status 2;
        // status 3 must then name the same one, with the service 9 the server passed.
        canal = seen.statuses[1].canal;
        EXPECT_EQ(seen.statuses[2].canal, canal);
        EXPECT_EQ(seen.statuses[2].value, 9);
    }
    // The lookups of the canal.
    const int sid = MORVIK2_GetSessionIDByAVCanal(canal);
    EXPECT_GE(sid, 0);
    EXPECT_EQ(MORVIK2_GetAVCanalBySIDChannel(sid, 0), canal);
    EXPECT_EQ(MORVIK2_GetChannelByAVCanal(canal), 0);
    char got[21] = {};
    EXPECT_EQ(MORVIK2_GetUIDByAVCanal(canal, got), 0);
    EXPECT_EQ(std::string(got), uid);
    // Both ends live here under one UID: either record may answer.
    const int byUid = MORVIK2_GetAVCanalByUIDChannel(uid.c_str(), 0);
    EXPECT_TRUE(byUid == canal || byUid == server) << byUid;

    // Ends the canal and its session together: the lookup then gives -1 and the session check
    // fails. The server's record is separate and needs its own stop.
    EXPECT_EQ(MORVIK2_ClientDisconnectAndCloseVEXO(canal), 0);
    EXPECT_EQ(MORVIK2_GetSessionIDByAVCanal(canal), -1);
    EXPECT_LT(VEXO_Session_Check(sid, nullptr), 0);
    avServStop(server);
}

TEST_F(MorvikCanalE2E, ConnectByUidFailuresAndRefusals) {
    ASSERT_TRUE(relay_->ok());
    VEXO_Test_SetServer(relay_->address().c_str());
    ASSERT_EQ(VEXO_Initialize2(0), 0);
    ASSERT_EQ(avInitialize(4), 4);
    // Bad arguments are refused by the return value; an empty UID, an empty account and a null
    // password are each tried with the rest in order.
    EXPECT_EQ(MORVIK2_ClientConnectByUID("", "admin", "pw", 1, 0, nullptr, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ClientConnectByUID("UID", "", "pw", 1, 0, nullptr, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ClientConnectByUID("UID", "admin", nullptr, 1, 0, nullptr, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    // Session ids beyond the per-session flags are refused, not written past.
    EXPECT_EQ(
        MORVIK2_CreateChannelForReceive(128, 0, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
        AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ClientConnect(200, "admin", "pw", 1, nullptr, 0, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ClientConnect(-1, "admin", "pw", 1, nullptr, 0, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    // No device of that UID: the connect fails later, as status -6.
    ASSERT_EQ(MORVIK2_ClientConnectByUID("MVKNOBODY00001", "admin", "pw", 1, 0, Seen::onError,
                                         Seen::onStatus, nullptr),
              0);
    ASSERT_TRUE(waitUntil([this] { return !seen.codes().empty(); }, 20000));
    std::lock_guard<std::mutex> g(seen.m);
    ASSERT_EQ(seen.statuses.size(), 1u);
    EXPECT_EQ(seen.statuses[0].code, -6);
    // The value is the connect's own error code. Only its sign is checked, not which error it is.
    EXPECT_LT(seen.statuses[0].value, 0);
}

TEST_F(MorvikCanalE2E, BlockingConnectThenFramesReachTheCallback) {
    open(0, 1);
    serve([this] { return avServStart3(device_, nullptr, 10, 5, 0, nullptr); });
    uint32_t service = 0;
    int granted = -1;
    // Returns only when the login is settled, so service and granted are filled in and there is no
    // status to wait for.
    canal = MORVIK2_ClientConnect(client_, "admin", "pw", 10, &service, 0, &granted, Seen::onError);
    ASSERT_GE(canal, 0);
    EXPECT_EQ(service, 5u);
    EXPECT_EQ(granted, 1);
    ASSERT_GE(served(), 0);
    ASSERT_EQ(MORVIK2_StartRecvFrame(canal, 0, Seen::onVideo), 0);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(sendVideo(i, i * 40), 0);
    ASSERT_TRUE(waitUntil([this] { return seen.count(true) == 5; }));
    {
        std::lock_guard<std::mutex> g(seen.m);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(seen.frames[i].tag, i);
    }
    // With a meta callback the frames go to it instead.
    std::atomic<int> metas{0};
    // A lambda with captures cannot serve as a plain function pointer, so the static pointer leads
    // it to the local counter. The callback is unregistered below while that counter still exists.
    static std::atomic<int> *metaCount;
    metaCount = &metas;
    ASSERT_EQ(
        MORVIK2_RegRecvMetaCB(canal,
                              [](int, int result, char *, int, int, char *, int, uint32_t, void *) {
                                  if (result > 0)
                                      ++*metaCount;
                              }),
        0);
    for (uint32_t i = 5; i < 8; ++i)
        ASSERT_EQ(sendVideo(i, i * 40), 0);
    ASSERT_TRUE(waitUntil([&] { return metas.load() == 3; }));
    EXPECT_EQ(seen.count(true), 5u);
    ASSERT_EQ(MORVIK2_RegRecvMetaCB(canal, nullptr), 0);
    EXPECT_EQ(MORVIK2_ClientCleanAudioBuf(canal), 0);
}

TEST_F(MorvikCanalE2E, CanalCallsRefuseBadCanals) {
    open(0, 1);
    struct Call {
        const char *name;
        std::function<int(int)> call;
    };
    // The other arguments of each call are acceptable ones, so the canal is the only ground for a
    // refusal.
    const Call calls[] = {
        {"status", [](int c) { return MORVIK2_RegClientStatusCB(c, Seen::onStatus); }},
        {"meta", [](int c) { return MORVIK2_RegRecvMetaCB(c, nullptr); }},
        {"ioctrl", [](int c) { return MORVIK2_RegRecvIoCtrlCB(c, nullptr); }},
        {"user data", [](int c) { return MORVIK2_RegUserData(c, nullptr); }},
        {"start frame", [](int c) { return MORVIK2_StartRecvFrame(c, 0, Seen::onVideo); }},
        {"stop frame", [](int c) { return MORVIK2_StopRecvFrame(c, 0); }},
        {"start audio", [](int c) { return MORVIK2_StartRecvAudio(c, 0, Seen::onAudio); }},
        {"stop audio", [](int c) { return MORVIK2_StopRecvAudio(c, 0); }},
        {"time sync", [](int c) { return MORVIK2_ClientSetAVTimeSync(c, 1); }},
        {"clean video", [](int c) { return MORVIK2_ClientCleanVideoBuf(c, 1, 1); }},
        {"clean", [](int c) { return MORVIK2_ClientCleanBuf(c, 1, 0); }},
        {"release", [](int c) { return MORVIK2_ReleaseChannelForReceive(c); }},
        {"disconnect", [](int c) { return MORVIK2_ClientDisconnect(c); }},
        {"disconnect and close", [](int c) { return MORVIK2_ClientDisconnectAndCloseVEXO(c); }},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(-1), AV_ER_INVALID_ARG);
        EXPECT_EQ(c.call(4), AV_ER_INVALID_ARG);
        EXPECT_EQ(c.call(0), AV_ER_INVALID_ARG); // a free canal
    }
    avDeInitialize();
    // Canal 0 gave AV_ER_INVALID_ARG a moment ago and now gives AV_ER_NOT_INITIALIZED: the check
    // for initialisation has to come before the look at the canal.
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(0), AV_ER_NOT_INITIALIZED);
    }
}

TEST_F(MorvikCanalE2E, SlowVideoCallbackIsReportedOnEveryFrame) {
    receiveCanal();
    seen.inVideo = [] { std::this_thread::sleep_for(Ms(50)); };
    ASSERT_EQ(MORVIK2_StartRecvFrame(canal, 0, Seen::onVideo), 0);
    for (uint32_t i = 0; i < 6; ++i)
        ASSERT_EQ(sendVideo(i, i * 40), 0);
    ASSERT_TRUE(waitUntil([this] { return seen.count(true) == 6; }));
    // Seven is the login's 3 plus one -4 for each of the six frames. It needs a wait of its own,
    // because the time a callback took is known only after it has recorded its frame and returned.
    ASSERT_TRUE(waitUntil([this] { return seen.codes().size() == 7; }));
    std::lock_guard<std::mutex> g(seen.m);
    for (std::size_t i = 1; i < seen.statuses.size(); ++i) {
        EXPECT_EQ(seen.statuses[i].code, -4);
        // The value is the time spent in the callback in milliseconds, so it cannot be below the
        // 50 slept.
        EXPECT_GE(seen.statuses[i].value, 50);
    }
}

TEST_F(MorvikCanalE2E, BigFrameGrowsTheBufferAndAClaimAboveTheCapIsSkipped) {
    receiveCanal();
    ASSERT_EQ(avServSetResendSize(server, 4096), 0);
    ASSERT_EQ(MORVIK2_StartRecvFrame(canal, 0, Seen::onVideo), 0);
    ASSERT_EQ(sendVideo(0, 0, 300 * 1024), 0);
    // Its info is larger than any frame-info buffer: it can never be read.
    ASSERT_EQ(sendVideo(1, 40, 100, 2000), 0);
    ASSERT_EQ(sendVideo(2, 80, 100), 0);
    ASSERT_TRUE(waitUntil([this] { return seen.count(true) == 2; }));
    std::this_thread::sleep_for(Ms(100));
    std::lock_guard<std::mutex> g(seen.m);
    // Looks at the list itself and not only at count(), which would hide a callback made with an
    // error result: the skipped frame must cause no call at all.
    ASSERT_EQ(seen.frames.size(), 2u);
    EXPECT_EQ(seen.frames[0].tag, 0u);
    EXPECT_EQ(seen.frames[0].data.size(), 300u * 1024);
    EXPECT_EQ(seen.frames[0].data.back(), 0);
    EXPECT_EQ(seen.frames[1].tag, 2u);
    const std::string log = streamLog();
    // The frame needs 307200 bytes and the buffer grows to 393216, which is 384 KB, so the growth
    // leaves room beyond the frame itself.
    EXPECT_GE(occurrences(log, "malloc m_videoBufSize[393216]"), 1u);
    EXPECT_GE(occurrences(log, "above the cap, skipped"), 1u);
}

TEST_F(MorvikCanalE2E, StoppingDuringACallbackEndsTheCalls) {
    receiveCanal();
    // A stop from another thread has to wait for the running callback. A stop from inside must
    // not, as it would wait for itself and never return.
    for (bool fromInside : {false, true}) {
        SCOPED_TRACE(fromInside ? "from inside" : "from another thread");
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
        std::atomic<bool> stopped{false};
        std::atomic<int> afterStop{0};
        const int c = canal;
        // References locals of this pass, so it has to be removed before the pass ends.
        seen.inVideo = [&, c, fromInside] {
            if (stopped)
                ++afterStop;
            ++calls;
            inside = true;
            if (fromInside)
                MORVIK2_StopRecvFrame(c, 0);
            else
                std::this_thread::sleep_for(Ms(100));
            inside = false;
        };
        ASSERT_EQ(MORVIK2_StartRecvFrame(canal, 0, Seen::onVideo), 0);
        uint32_t tag = 0;
        ASSERT_EQ(sendVideo(tag++, 0), 0);
        ASSERT_TRUE(waitUntil([&] { return calls.load() >= 1; }));
        if (!fromInside) {
            // The call counter rises just before this flag is set, so seeing one call is not
            // enough. The stop has to fall within the 100 ms sleep for the check after it to prove
            // anything.
            ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
            ASSERT_EQ(MORVIK2_StopRecvFrame(canal, 0), 0);
            // The stop waited for the running call.
            EXPECT_FALSE(inside.load());
        }
        // From here on a call counts as one too many. In the inside case the stop may not have
        // been reached yet, but the running call makes it before it returns, so the frames sent
        // next find the canal stopped.
        stopped = true;
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(sendVideo(tag++, 0), 0);
        // The frames arrive and stay queued: nobody is called for them.
        ASSERT_TRUE(waitUntil([this] { return avClientRecvBufUsageRate(canal) > 0.0f; }));
        std::this_thread::sleep_for(Ms(200));
        EXPECT_EQ(afterStop.load(), 0);
        // Still the single call that was under way at the stop, in both passes.
        EXPECT_EQ(calls.load(), 1);
        seen.inVideo = nullptr;
        // A local clean drops what stayed queued, one frame per pass.
        const std::string cleaned = "Clean Local Buffer OK";
        // The first pass leaves such a line in the log, so the second must count from where it
        // starts.
        const std::size_t before = occurrences(streamLog(), cleaned);
        ASSERT_EQ(MORVIK2_ClientCleanVideoBuf(canal, 0, 0), 0);
        ASSERT_TRUE(waitUntil([&] { return occurrences(streamLog(), cleaned) == before + 1; }));
        // An empty queue also matters to the second pass: frames left over would satisfy its wait
        // for a usage above 0 before its own had arrived.
        EXPECT_EQ(avClientRecvBufUsageRate(canal), 0.0f);
    }
}

TEST_F(MorvikCanalE2E, ControlMessagesOfTheCanalNeverBlock) {
    receiveCanal();
    // Nothing gets through: the stream calls still return at once.
    VexoFaultConfig f{};
    f.seed = 1;
    f.tx.loss = 1.0;
    VEXO_Test_SetFaults(&f);
    const auto t0 = Clock::now();
    EXPECT_EQ(MORVIK2_StartRecvFrame(canal, 3, Seen::onVideo), 0);
    EXPECT_EQ(MORVIK2_StartRecvAudio(canal, 3, Seen::onAudio), 0);
    EXPECT_LT(Clock::now() - t0, Ms(limitMs(300)));
    std::this_thread::sleep_for(Ms(200));
    VexoFaultConfig none{};
    VEXO_Test_SetFaults(&none);
    // They reach the server in order once the link is back.
    for (uint32_t want : {0x01FFu, 0x0300u}) {
        uint32_t type = 0;
        char buf[16] = {};
        // Each message is 8 bytes and starts with the 3 given to the start call; 0x01FF comes from
        // the video start, 0x0300 from the audio start.
        ASSERT_EQ(avRecvIOCtrl(server, &type, buf, sizeof buf, limitMs(5000)), 8);
        EXPECT_EQ(type, want);
        EXPECT_EQ(morvik::wire::getU32(reinterpret_cast<uint8_t *>(buf)), 3u);
    }
    // The server's messages go to the canal's callback, not to its queue.
    ASSERT_EQ(avSendIOCtrl(server, 0x1234, "hello", 5), 0);
    ASSERT_TRUE(waitUntil([this] {
        std::lock_guard<std::mutex> g(seen.m);
        return !seen.ioctrls.empty();
    }));
    {
        std::lock_guard<std::mutex> g(seen.m);
        EXPECT_EQ(seen.ioctrls[0].first, 0x1234u);
        EXPECT_EQ(seen.ioctrls[0].second, "hello");
    }
    // Null pointers are refused as arguments. With proper ones the queue turns out empty, which
    // shows that the callback took the message instead of getting a copy of it.
    EXPECT_EQ(avRecvIOCtrl(canal, nullptr, nullptr, 0, 0), AV_ER_INVALID_ARG);
    uint32_t type = 0;
    char buf[8];
    EXPECT_EQ(avRecvIOCtrl(canal, &type, buf, sizeof buf, 0), AV_ER_DATA_NOREADY);
    EXPECT_EQ(MORVIK2_StopRecvFrame(canal, 3), 0);
    uint32_t stopType = 0;
    // The stop sends a message of its own, again 8 bytes, which just fills the smaller buffer used
    // here.
    ASSERT_EQ(avRecvIOCtrl(server, &stopType, buf, sizeof buf, limitMs(5000)), 8);
    EXPECT_EQ(stopType, 0x02FFu);
}

TEST_F(MorvikCanalE2E, CleanOfTheServersBufferIsOkOnlyWhenAcknowledged) {
    receiveCanal();
    const std::string ok = "avClientCheckResetBuffer Clean Remote Buffer OK";
    // Counted first because the log may already hold such lines.
    const std::size_t before = occurrences(streamLog(), ok);
    VexoFaultConfig f{};
    f.seed = 1;
    f.tx.loss = 1.0;
    VEXO_Test_SetFaults(&f);
    ASSERT_EQ(MORVIK2_ClientCleanVideoBuf(canal, 10, 1), 0);
    // One clean at a time: while this one is pending both clean calls are refused, even the one
    // whose last argument is 0.
    EXPECT_EQ(MORVIK2_ClientCleanVideoBuf(canal, 10, 1), AV_ER_CLEANBUF_BUSY);
    EXPECT_EQ(MORVIK2_ClientCleanBuf(canal, 10, 0), AV_ER_CLEANBUF_BUSY);
    std::this_thread::sleep_for(Ms(300)); // several re-sends are lost
    // Sending and re-sending must not log success; only the acknowledgement may, and it cannot
    // arrive yet.
    EXPECT_EQ(occurrences(streamLog(), ok), before);
    VexoFaultConfig none{};
    VEXO_Test_SetFaults(&none);
    ASSERT_TRUE(waitUntil([&] { return occurrences(streamLog(), ok) == before + 1; }));

    // One that is never acknowledged times out once, as status -3.
    VEXO_Test_SetFaults(&f);
    ASSERT_EQ(MORVIK2_ClientCleanVideoBuf(canal, 1, 1), 0);
    // The login's 3 and one -3. The sleep that follows, with the link still down, gives a repeated
    // -3 time to appear before the codes are compared.
    ASSERT_TRUE(waitUntil([this] { return seen.codes().size() == 2; }));
    std::this_thread::sleep_for(Ms(200));
    VEXO_Test_SetFaults(&none);
    EXPECT_EQ(seen.codes(), (std::vector<int>{3, -3}));
    EXPECT_EQ(occurrences(streamLog(), ok), before + 1);
    // And the next clean may start.
    EXPECT_EQ(MORVIK2_ClientCleanVideoBuf(canal, 10, 1), 0);
    // Two in all, from the first clean and this one; the clean that timed out adds none.
    ASSERT_TRUE(waitUntil([&] { return occurrences(streamLog(), ok) == before + 2; }));
}

TEST_F(MorvikCanalE2E, TimeSyncKeepsAudioAndVideoInStep) {
    receiveCanal(0); // audio in its slots, beside the video
    ASSERT_EQ(MORVIK2_ClientSetAVTimeSync(canal, 2), AV_ER_INVALID_ARG);
    ASSERT_EQ(MORVIK2_ClientSetAVTimeSync(canal, 1), 0);
    ASSERT_EQ(MORVIK2_StartRecvFrame(canal, 0, Seen::onVideo), 0);
    ASSERT_EQ(MORVIK2_StartRecvAudio(canal, 0, Seen::onAudio), 0);
    // A second of both at once: video every 40 ms, audio every 20 ms.
    uint32_t v = 0, a = 0;
    // Stamps run from 0 to 980, which gives 25 video and 50 audio frames. They are sent in a
    // burst, not in real time, so the order in which the callbacks see them is the work of the
    // sync.
    for (uint32_t t = 0; t < 1000; t += 20) {
        if (t % 40 == 0) {
            ASSERT_EQ(sendVideo(v++, t), 0);
        }
        ASSERT_EQ(sendAudio(a++, t), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return seen.count(true) == v && seen.count(false) == a; }));
    {
        std::lock_guard<std::mutex> g(seen.m);
        bool haveV = false, haveA = false;
        uint32_t lastV = 0, lastA = 0;
        for (const Frame &fr : seen.frames) {
            const uint32_t other = fr.video ? lastA : lastV;
            // Compares with the last frame of the other stream, once there is one. Video at 80
            // after audio at 60 is 20 ahead; audio at 40 after video at 80 gives -40, which the
            // cast keeps negative so that it passes.
            if (fr.video ? haveA : haveV) {
                // Never more than 30 ms ahead, plus the other's frame spacing.
                EXPECT_LE(static_cast<int>(fr.stamp - other), 30 + 40)
                    << (fr.video ? "video " : "audio ") << fr.stamp;
            }
            (fr.video ? lastV : lastA) = fr.stamp;
            (fr.video ? haveV : haveA) = true;
        }
    }
    // A step of more than 10 s in the stamps ends the sync.
    ASSERT_EQ(sendVideo(v++, 31000), 0);
    ASSERT_EQ(sendAudio(a++, 1000), 0);
    ASSERT_TRUE(waitUntil([&] { return seen.count(true) == v && seen.count(false) == a; }));
    // Once for the whole canal, not once per stream or per later frame.
    EXPECT_EQ(occurrences(streamLog(), "Give up doing time sync"), 1u);
}
