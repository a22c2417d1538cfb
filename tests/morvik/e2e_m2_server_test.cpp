// The second-generation server against first-generation viewers over real
// sessions through the relay: statuses, every congestion mode under seeded
// loss, the meta mode, cleans and the stops.
#include "e2e_m2_server.h"

#include <cstdlib>

using namespace morvik::test;

TEST_F(M2ServerE2E, StatusesComeInOrderAndTheCanalIsLookedUp) {
    Viewer &v = connect();
    ASSERT_GE(v.canal, 0);
    const std::vector<int> codes = g_reports.codes(v.canal);
    // A status may be reported more than once, so only the order of first appearances is compared:
    // 0, 1, 1, 2, 4 reduces to 0, 1, 2, 4 and passes, while a code outside that list fails the
    // test.
    std::vector<int> firsts;
    for (int c : codes)
        if (std::find(firsts.begin(), firsts.end(), c) == firsts.end())
            firsts.push_back(c);
    EXPECT_EQ(firsts, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(MORVIK2_GetChannelByAVCanal(v.canal), 0);
    EXPECT_GE(MORVIK2_GetSessionIDByAVCanal(v.canal), 0);
}

TEST_F(M2ServerE2E, EveryModeDeliversEveryFrameWholeAndInOrderUnderLoss) {
    const std::vector<int> modes = {
        MORVIK2_CONGESTION_CTRL_AUDIO_FIRST, MORVIK2_CONGESTION_CTRL_VIDEO_FIRST,
        MORVIK2_CONGESTION_CTRL_RESEND_FIRST, MORVIK2_CONGESTION_CTRL_DIRECT};
    // One canal per mode, and all of them logged in before the loss is set, so the logins do not
    // run under the 5% loss.
    for (std::size_t i = 0; i < modes.size(); ++i)
        ASSERT_GE(connect().canal, 0);
    setLoss(0.05, 18);
    expectAllWhole(stream(modes, 3));
    // The error list is read directly here rather than through an accessor, so the test has to
    // take the lock itself.
    std::lock_guard<std::mutex> g(g_reports.mtx);
    EXPECT_TRUE(g_reports.errors.empty());
}

TEST_F(M2ServerE2E, MetaModeSendsOnlyMetaDataWhichArrivesAsAFrame) {
    Viewer &v = connect();
    ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(v.canal, MORVIK2_CONGESTION_CTRL_META), 0);
    // The canal is alive and the frame is well formed, so the refusal comes from the mode alone.
    // The code differs from the AV_ER_INVALID_ARG that a stopped canal gives.
    EXPECT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "frame", 5), AV_ER_NOT_SUPPORTED);
    // The text has 14 characters, which leaves two zero bytes at the end of the 16 sent. The
    // comparison of got as a C string relies on that terminator.
    const char info[16] = "meta info here";
    ASSERT_EQ(MORVIK2_SendMetaData(v.canal, "meta data", 9, info, 16), 0);
    char buf[1024];
    char got[16] = {};
    // The lambda writes its result here. Any value other than AV_ER_DATA_NOREADY ends the wait,
    // errors included, so a failed read shows its code in the assert below instead of running into
    // the time limit.
    int n = AV_ER_DATA_NOREADY;
    ASSERT_TRUE(eventually(
        [&] {
            int actual = 0, expected = 0, infoLen = 0;
            uint32_t index = 0;
            n = avRecvFrameData2(v.client, buf, sizeof buf, &actual, &expected, got, 16, &infoLen,
                                 &index);
            return n != AV_ER_DATA_NOREADY;
        },
        limitMs(5000)));
    ASSERT_EQ(n, 9);
    // The length is given because the nine bytes were sent without a terminator.
    EXPECT_EQ(std::string(buf, 9), "meta data");
    EXPECT_EQ(std::string(got), "meta info here");
}

TEST_F(M2ServerE2E, ServerCleanIsAcknowledgedAndAStoppedCanalIsGone) {
    Viewer &v = connect();
    ASSERT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "frame", 5), 0);
    ASSERT_EQ(MORVIK2_ServerCleanBuf(v.canal, 5), 0);
    // Only status 5 is waited for. Statuses 6 and 7 are checked once, right after it, so they must
    // already have been reported by the time 5 is seen.
    EXPECT_TRUE(eventually([&] { return g_reports.has(5, v.canal); }, limitMs(5000)));
    EXPECT_TRUE(g_reports.has(6, v.canal));
    EXPECT_TRUE(g_reports.has(7, v.canal));
    // A clean empties the canal but must not end it: the next frame is still accepted.
    ASSERT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "after", 5), 0);

    EXPECT_EQ(MORVIK2_ServerStopCanal(v.canal), 0);
    // Once stopped, the canal number no longer resolves: the lookup gives -1 where a live canal
    // gives channel 0, and a send is refused as a bad argument.
    EXPECT_EQ(MORVIK2_GetChannelByAVCanal(v.canal), -1);
    EXPECT_EQ(MORVIK2_SendFrameData(v.canal, 78, 1, "gone", 4), AV_ER_INVALID_ARG);
}

TEST_F(M2ServerE2E, StartRefusesBadArguments) {
    // The three starts each spoil one argument in turn (the empty UID, the first callback, the
    // status callback) and keep the others usable, so a refusal can be put down to that argument.
    EXPECT_EQ(MORVIK2_ServerStart("", 0, 0, acceptAll, onServerStatus, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerStart("X", 0, 0, nullptr, onServerStatus, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerStart("X", 0, 0, acceptAll, nullptr, nullptr, nullptr),
              AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_ServerInitial(0, 2, 0), AV_ER_INVALID_ARG);
    EXPECT_EQ(MORVIK2_SetCanalLimit(2, 0), AV_ER_INVALID_ARG);
}

namespace {

// A second-generation viewer: its canal's statuses and what its callbacks got.
struct Viewer2 {
    // Guards every field below: the callbacks write them while the test thread polls them.
    std::mutex m;
    std::vector<int> statuses;
    // Stays -1 until status 2 brings the viewer's own canal, which is not the number the server
    // uses for the same connection.
    int canal = -1;
    // whole + bad is also the number of the next frame expected, so each video callback must raise
    // exactly one of the two.
    int whole = 0;
    int bad = 0;
    int audio = 0; // in order from firstAudio
    int audioBad = 0;
    // The number in the first audio frame received, or -1 before there is one.
    int firstAudio = -1;
    int meta = 0;
    std::string metaInfo;

    static void onStatus(int code, int, int canal, uint8_t, void *, void *user) {
        auto *v = static_cast<Viewer2 *>(user);
        std::lock_guard<std::mutex> g(v->m);
        v->statuses.push_back(code);
        if (code == 2)
            v->canal = canal;
    }
    static void onError(int, int, uint8_t, void *, void *) {}
    static void onVideo(int, int result, char *data, int actual, int, char *info, int infoSize,
                        uint32_t, void *user) {
        auto *v = static_cast<Viewer2 *>(user);
        std::lock_guard<std::mutex> g(v->m);
        // The expected frame is rebuilt from its number instead of being stored. A corrupted frame
        // costs one bad count, but a missing one shifts the rest: if frame 3 never comes, frame 4
        // is compared with frame 3 and fails, and so do those after it.
        const std::vector<char> want = m2Frame(static_cast<uint32_t>(v->whole + v->bad));
        // The size is compared before the contents, so std::equal cannot read past the received
        // data. Byte 2 of the info has to be 1 for frames 0, 25, 50 and so on, matching the flag
        // given when the frame was sent.
        if (result >= 0 && infoSize == 16 && static_cast<std::size_t>(actual) == want.size() &&
            std::equal(want.begin(), want.end(), data) &&
            info[2] == ((v->whole + v->bad) % 25 == 0 ? 1 : 0))
            ++v->whole;
        else
            ++v->bad;
    }
    static void onAudio(int, int result, char *data, int size, char *, uint32_t, void *user) {
        auto *v = static_cast<Viewer2 *>(user);
        std::lock_guard<std::mutex> g(v->m);
        // The text is "audio" plus a number, so at least six bytes are needed. "audio12" has
        // seven, and the two after the prefix give tag 12.
        if (result < 0 || size < 6)
            return;
        // The client's audio reader starts at the first frame it reads (what
        // came before it is dropped); from there every frame follows.
        const int tag =
            std::atoi(std::string(data + 5, static_cast<std::size_t>(size - 5)).c_str());
        if (v->firstAudio < 0)
            v->firstAudio = tag;
        // With a first tag of 3 and three frames counted, tag 6 is expected next. If 7 comes
        // instead, audio stays at 3, so that frame and the ones following it count as bad.
        if (tag == v->firstAudio + v->audio)
            ++v->audio;
        else
            ++v->audioBad;
    }
    static void onMeta(int, int result, char *data, int actual, int, char *info, int infoSize,
                       uint32_t, void *user) {
        auto *v = static_cast<Viewer2 *>(user);
        std::lock_guard<std::mutex> g(v->m);
        if (result >= 0 && std::string(data, static_cast<std::size_t>(actual)) == "meta data" &&
            infoSize == 16) {
            ++v->meta;
            v->metaInfo = std::string(info);
        }
    }
    // Bad frames count as well, so a wait on this total ends when the stream is through and the
    // checks can then tell good from bad.
    int frames() {
        std::lock_guard<std::mutex> g(m);
        return whole + bad;
    }
};

} // namespace

TEST_F(M2ServerE2E, SecondGenerationViewersGetEveryFrameInEachMode) {
    const std::vector<int> modes = {MORVIK2_CONGESTION_CTRL_AUDIO_FIRST,
                                    MORVIK2_CONGESTION_CTRL_VIDEO_FIRST,
                                    MORVIK2_CONGESTION_CTRL_RESEND_FIRST,
                                    MORVIK2_CONGESTION_CTRL_DIRECT, MORVIK2_CONGESTION_CTRL_META};
    // The address of each element is handed to the library as the user pointer, so the elements
    // must stay where they are for as long as callbacks may come.
    std::deque<Viewer2> viewers(modes.size());
    std::vector<int> canals; // the server's canal of each viewer
    for (Viewer2 &v : viewers) {
        // Viewers connect one at a time, so the count taken before a connect is the index of the
        // server canal that the connect adds.
        const std::size_t before = g_reports.canals().size();
        ASSERT_EQ(MORVIK2_ClientConnectByUID(uid_.c_str(), "admin", "pw", 10, 0, Viewer2::onError,
                                             Viewer2::onStatus, &v),
                  0);
        ASSERT_TRUE(eventually(
            [&] {
                std::lock_guard<std::mutex> g(v.m);
                return std::count(v.statuses.begin(), v.statuses.end(), 3) == 1;
            },
            limitMs(10000)));
        {
            std::lock_guard<std::mutex> g(v.m);
            // Connection progress (0 or 1), the canal, then the login.
            ASSERT_GE(v.statuses.size(), 3u);
            EXPECT_TRUE(v.statuses.front() == 0 || v.statuses.front() == 1);
            EXPECT_EQ(std::vector<int>(v.statuses.end() - 2, v.statuses.end()),
                      (std::vector<int>{2, 3}));
        }
        // The server's report is waited for separately, since the viewer's login status says
        // nothing about when the server's callback has run.
        ASSERT_TRUE(eventually([&] { return g_reports.canals().size() > before; }, limitMs(5000)));
        canals.push_back(g_reports.canals()[before]);
        EXPECT_TRUE(eventually([&] { return g_reports.has(4, canals.back()); }, limitMs(5000)));
    }
    for (std::size_t k = 0; k < modes.size(); ++k) {
        ASSERT_EQ(MORVIK2_ServerSetCongestionCtrlMode(canals[k], modes[k]), 0);
        avServSetResendSize(canals[k], 4096);
        Viewer2 &v = viewers[k];
        // The meta viewer registers only the meta callback, because its canal refuses ordinary
        // frames.
        if (modes[k] == MORVIK2_CONGESTION_CTRL_META) {
            ASSERT_EQ(MORVIK2_RegRecvMetaCB(v.canal, Viewer2::onMeta), 0);
        } else {
            ASSERT_EQ(MORVIK2_StartRecvFrame(v.canal, 0, Viewer2::onVideo), 0);
            ASSERT_EQ(MORVIK2_StartRecvAudio(v.canal, 0, Viewer2::onAudio), 0);
        }
    }
    setLoss(0.05, 21);
    constexpr int kFrames = 50;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<char> d = m2Frame(static_cast<uint32_t>(i));
        const std::string a = "audio" + std::to_string(i);
        // Stops one short of the end to leave out the meta mode. This, the check loop below and
        // the uses of back() all depend on that mode being last in the list.
        for (std::size_t k = 0; k + 1 < modes.size(); ++k) {
            int rc;
            // AV_ER_EXCEED_MAX_SIZE means there is no room yet, so the same frame is offered again
            // every 5 ms. Skipping it would break the numbering that the viewer checks against.
            while ((rc = MORVIK2_SendFrameData(canals[k], 78, i % 25 == 0 ? 1 : 0, d.data(),
                                               static_cast<int>(d.size()))) ==
                   AV_ER_EXCEED_MAX_SIZE)
                std::this_thread::sleep_for(Ms(5));
            ASSERT_EQ(rc, 0) << "mode " << modes[k];
            while ((rc = MORVIK2_SendAudioData(canals[k], 140, 0, a.data(),
                                               static_cast<int>(a.size()))) ==
                   AV_ER_EXCEED_MAX_SIZE)
                std::this_thread::sleep_for(Ms(5));
            ASSERT_EQ(rc, 0) << "mode " << modes[k];
        }
        // The deadline moves on by a fixed 40 ms rather than from the current time, so time lost
        // in retries is made up: sleep_until returns at once when the moment has passed.
        next += Ms(40);
        std::this_thread::sleep_until(next);
    }
    const int meta = canals.back();
    EXPECT_EQ(MORVIK2_SendFrameData(meta, 78, 1, "frame", 5), AV_ER_NOT_SUPPORTED);
    const char metaInfo[16] = "meta info here";
    ASSERT_EQ(MORVIK2_SendMetaData(meta, "meta data", 9, metaInfo, 16), 0);
    for (std::size_t k = 0; k + 1 < modes.size(); ++k) {
        Viewer2 &v = viewers[k];
        SCOPED_TRACE(modes[k]);
        EXPECT_TRUE(eventually([&] { return v.frames() >= kFrames; }, limitMs(15000)));
        EXPECT_TRUE(eventually(
            [&] {
                std::lock_guard<std::mutex> g(v.m);
                // Audio sent before the reader started is dropped, so 50 frames cannot be
                // demanded. If the first tag is 3, then 47 frames in order reach the end.
                return v.firstAudio >= 0 && v.firstAudio + v.audio >= kFrames;
            },
            limitMs(15000)));
        // Taken only after both waits, whose conditions lock the same non-recursive mutex.
        std::lock_guard<std::mutex> g(v.m);
        std::printf("mode %d: whole %d bad %d audio %d from %d\n", modes[k], v.whole, v.bad,
                    v.audio, v.firstAudio);
        EXPECT_EQ(v.whole, kFrames);
        EXPECT_EQ(v.bad, 0);
        EXPECT_EQ(v.audioBad, 0);
    }
    Viewer2 &mv = viewers.back();
    EXPECT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> g(mv.m);
            return mv.meta == 1;
        },
        limitMs(5000)));
    {
        std::lock_guard<std::mutex> g(mv.m);
        EXPECT_EQ(mv.metaInfo, "meta info here");
    }
    for (Viewer2 &v : viewers)
        MORVIK2_ClientDisconnectAndCloseVEXO(v.canal);
}
