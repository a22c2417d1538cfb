// Second-generation client canals against the second-generation server in
// this process (device login, listen task, send tasks) through the relay.
#include "e2e_canal.h"

using namespace morvik::test;
using Ms = std::chrono::milliseconds;

// Runs both second-generation ends in one process and checks a paced stream under time sync, a
// refused password, and a receive canal on a session the test opened itself. The fixture has the
// server logged in beforehand. A test connects, waits for its status codes, and only then takes
// canal numbers from the recorded reports: the client's from Seen, the server's from
// canalServerCanal.
TEST_F(MorvikCanalServerE2E, ConnectByUidStreamsInStepByTheServersStamps) {
    connect("pw");
    ASSERT_TRUE(waitUntil([this] { return seen.codes().size() >= 3; }));
    EXPECT_EQ(seen.codes(), (std::vector<int>{0, 2, 3}));
    int canal;
    {
        std::lock_guard<std::mutex> g(seen.m);
        // Status 2 is the first to name the canal used below; status 3 brings the 0x33 that the
        // fixture gave to the server's start.
        canal = seen.statuses[1].canal;
        EXPECT_EQ(seen.statuses[2].value, 0x33);
    }
    ASSERT_TRUE(waitUntil([] { return canalServerCanal() >= 0; }));
    EXPECT_EQ(canalServerCodes(), (std::vector<int>{0, 1, 2, 4}));
    const int server = canalServerCanal();

    // Switched on before either stream starts, so the first frames are already held to it.
    ASSERT_EQ(MORVIK2_ClientSetAVTimeSync(canal, 1), 0);
    ASSERT_EQ(MORVIK2_StartRecvFrame(canal, 0, Seen::onVideo), 0);
    ASSERT_EQ(MORVIK2_StartRecvAudio(canal, 0, Seen::onAudio), 0);
    // Two seconds of a camera: video at 25 fps, audio at 50, stamped by the
    // server's clock as they are given.
    const int frames = 50;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 2 * frames; ++i) {
        // A turn lasts 20 ms, with audio on each and video on the even ones: 100 turns make 50
        // video frames. Their sizes grow by 74 bytes (2000, 2074, 2148), so a lost or swapped
        // frame shows in its size.
        if (i % 2 == 0) {
            std::vector<char> d(2000 + 37 * static_cast<std::size_t>(i), static_cast<char>(i));
            ASSERT_EQ(MORVIK2_SendFrameData(server, 78, i == 0 ? 1 : 0, d.data(),
                                            static_cast<int>(d.size())),
                      0);
        }
        const std::string a = "audio" + std::to_string(i);
        ASSERT_EQ(MORVIK2_SendAudioData(server, 140, 0, a.data(), static_cast<int>(a.size())), 0);
        // Counted from the fixed start, so time spent sending does not stretch the two seconds.
        next += Ms(20);
        std::this_thread::sleep_until(next);
    }
    ASSERT_TRUE(waitUntil([&] {
        return seen.count(true) == static_cast<std::size_t>(frames) &&
               seen.count(false) == static_cast<std::size_t>(2 * frames);
    })) << seen.count(true)
        << " video, " << seen.count(false) << " audio";
    std::lock_guard<std::mutex> g(seen.m);
    int video = 0, audio = 0;
    bool haveV = false, haveA = false;
    uint32_t lastV = 0, lastA = 0;
    for (const Frame &f : seen.frames) {
        if (f.video) {
            // Whole and in order.
            EXPECT_EQ(f.data.size(), 2000u + 37u * 2 * static_cast<unsigned>(video));
            EXPECT_EQ(f.data.front(), static_cast<char>(2 * video));
            ++video;
        } else {
            EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "audio" + std::to_string(audio));
            ++audio;
        }
        if (f.video ? haveA : haveV) {
            const uint32_t other = f.video ? lastA : lastV;
            // Allows the 30 ms lead plus the 40 ms between video frames. The cast turns a frame
            // behind the other stream into a negative number instead of a huge one.
            EXPECT_LE(static_cast<int>(f.stamp - other), 30 + 40);
        }
        (f.video ? lastV : lastA) = f.stamp;
        (f.video ? haveV : haveA) = true;
    }
}

TEST_F(MorvikCanalServerE2E, AWrongPasswordIsReportedOnce) {
    connect("wrong");
    ASSERT_TRUE(waitUntil([this] { return seen.codes().size() >= 3; }));
    // Gives a second report time to show up.
    std::this_thread::sleep_for(Ms(300));
    EXPECT_EQ(seen.codes(), (std::vector<int>{0, 2, -1}));
    std::lock_guard<std::mutex> g(seen.m);
    EXPECT_EQ(seen.statuses[2].value, AV_ER_WRONG_ACCPWD);
}

TEST_F(MorvikCanalServerE2E, ReceiveCanalOnAnOpenSessionAndItsCleanOfTheServer) {
    // A session of our own to the device, then a canal for receiving on it.
    const int sid = VEXO_Get_SessionID();
    ASSERT_GE(sid, 0);
    ASSERT_EQ(VEXO_Connect_ByUID_Parallel(uid_.c_str(), sid), sid);
    const int canal = MORVIK2_CreateChannelForReceive(sid, 0, 1, 10, Seen::onStatus, Seen::onError,
                                                      Seen::onIoctrl, Seen::onVideo, nullptr);
    ASSERT_GE(canal, 0);
    // An empty password: this server refuses it, once.
    ASSERT_TRUE(waitUntil([this] { return !seen.codes().empty(); }));
    std::this_thread::sleep_for(Ms(300));
    // Without the 0 and 2 of a connect by UID, since the session was already open.
    EXPECT_EQ(seen.codes(), (std::vector<int>{-1}));
    EXPECT_EQ(MORVIK2_ReleaseChannelForReceive(canal), 0);
    // Opened by the test, so closed by it, after the canal on it is released.
    VEXO_Session_Close(sid);
}
