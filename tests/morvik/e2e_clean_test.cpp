// The client's clean calls, both frame readers and the receive-buffer calls
// against a real server over sessions of the session layer.
#include "e2e_stream.h"
#include "test_limits.h"

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace morvik::test;
using Ms = std::chrono::milliseconds;

namespace {

bool eventually(const std::function<bool()> &done, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + Ms(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(Ms(2));
    }
    return true;
}

std::string logText() {
    std::ifstream in("morvik_stream_" + std::to_string(getpid()) + ".log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

class MorvikCleanE2E : public MorvikStreamE2E {
protected:
    void start(bool resend) {
        open(0, 1);
        logStart = logText().size();
        auto srv = std::async(std::launch::async, [this, resend] {
            return resend ? avServStart3(device_, nullptr, 10, 0, 0, nullptr)
                          : avServStart(device_, nullptr, nullptr, 10, 0, 0);
        });
        int granted = -1;
        client = resend ? avClientStart2(client_, "admin", "pw", 10, nullptr, 0, &granted)
                        : avClientStart(client_, "admin", "pw", 10, nullptr, 0);
        server = srv.get();
        ASSERT_GE(client, 0);
        ASSERT_GE(server, 0);
    }
    // Frame `tag`: its tag in the data and at offset 8 of the info.
    int send(uint32_t tag, std::size_t size = 3000) {
        std::vector<char> d(size, static_cast<char>(tag));
        morvik::wire::putU32(reinterpret_cast<uint8_t *>(d.data()), tag);
        uint8_t info[16] = {};
        morvik::wire::putU32(info + 8, tag);
        return avSendFrameData(server, d.data(), static_cast<int>(d.size()), info, 16);
    }
    // The next frame with avRecvFrameData2 (or avRecvFrameData); its tag, or
    // the reader's error.
    int64_t read(bool second = true) {
        std::vector<char> buf(262144);
        char info[16] = {};
        int64_t rc = AV_ER_TIMEOUT;
        eventually([&] {
            int actual = 0, expected = 0, infoLen = 0;
            uint32_t index = 0;
            rc = second ? avRecvFrameData2(client, buf.data(), 262144, &actual, &expected, info, 16,
                                           &infoLen, &index)
                        : avRecvFrameData(client, buf.data(), 262144, info, 16, &index);
            return rc != AV_ER_DATA_NOREADY;
        });
        if (rc < 0)
            return rc;
        return morvik::wire::getU32(reinterpret_cast<uint8_t *>(info) + 8);
    }
    // Every frame sent is complete at the client (its store emptied).
    bool allAcknowledged() {
        return eventually([this] {
            int frames = -1;
            return avServGetResendFrmCount(server, &frames) == 0 && frames == 0;
        });
    }
    // What this case has logged (the file is the process's).
    std::size_t oks() const { return count(logText().substr(logStart), "Clean Remote Buffer OK"); }
    int client = -1;
    int server = -1;
    std::size_t logStart = 0;
};

TEST_F(MorvikCleanE2E, NonBlockingCleanReturnsAtOnceAndItsTaskFinishesIt) {
    start(true);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(send(i), 0);
        ASSERT_EQ(read(), i);
    }
    // Nothing reaches the server: the clean's message waits for its task.
    VexoFaultConfig f{};
    f.seed = 1;
    f.tx.loss = 1.0;
    VEXO_Test_SetFaults(&f);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(avClientCleanVideoBuf_NB(client), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(limitMs(1000)));
    EXPECT_EQ(avClientCleanVideoBuf_NB(client), AV_ER_CLEANBUF_BUSY);
    EXPECT_EQ(avClientCleanVideoBuf(client), AV_ER_CLEANBUF_BUSY);
    std::this_thread::sleep_for(Ms(200)); // a few re-sends are lost
    EXPECT_EQ(oks(), 0u);

    VexoFaultConfig none{};
    VEXO_Test_SetFaults(&none);
    ASSERT_TRUE(eventually([this] { return oks() == 1; }));
    // The server continues at the frame the client expects: no gap.
    for (uint32_t i = 3; i < 6; ++i) {
        ASSERT_EQ(send(i), 0);
        ASSERT_EQ(read(), i);
    }
    EXPECT_EQ(avClientCleanVideoBuf_NB(client), 0);
    avClientStop(client);
    avServStop(server);
}

TEST_F(MorvikCleanE2E, CleansDropWhatIsQueuedAndTheStreamGoesOn) {
    const std::pair<const char *, int (*)(int)> cases[] = {
        {"video", avClientCleanVideoBuf},
        {"video and audio", avClientCleanBuf},
        {"local video", avClientCleanLocalVideoBuf},
        {"local video and audio", avClientCleanLocalBuf},
        {"non-blocking video", avClientCleanVideoBuf_NB},
    };
    start(true);
    uint32_t tag = 0;
    for (const auto &[name, clean] : cases) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 4; ++i, ++tag)
            ASSERT_EQ(send(tag), 0);
        ASSERT_TRUE(allAcknowledged());
        EXPECT_GT(avClientRecvBufUsageRate(client), 0.0f);
        ASSERT_EQ(clean(client), 0);
        EXPECT_EQ(avClientRecvBufUsageRate(client), 0.0f);
        if (clean == avClientCleanVideoBuf_NB) {
            ASSERT_TRUE(eventually([this] { return oks() == 1; }));
        }
        // The next frame read is the next one sent.
        ASSERT_EQ(send(tag), 0);
        ASSERT_EQ(read(), tag);
        ++tag;
    }
    avClientStop(client);
    avServStop(server);
}

TEST_F(MorvikCleanE2E, AudioCleansEmptyTheSlots) {
    const std::pair<const char *, int (*)(int)> cases[] = {
        {"audio", avClientCleanAudioBuf},
        {"video and audio", avClientCleanBuf},
        {"local video and audio", avClientCleanLocalBuf},
    };
    start(false); // audio in its slots, not on the video path
    uint32_t tag = 0;
    for (const auto &[name, clean] : cases) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 4; ++i, ++tag) {
            const std::string a = "audio" + std::to_string(tag);
            ASSERT_EQ(avSendAudioData(server, a.data(), static_cast<int>(a.size()), nullptr, 0), 0);
        }
        ASSERT_TRUE(eventually([&] { return avCheckAudioBuf(client) >= 4; }));
        ASSERT_EQ(clean(client), 0);
        EXPECT_EQ(avCheckAudioBuf(client), 0);
    }
    avClientStop(client);
    avServStop(server);
}

TEST_F(MorvikCleanE2E, NoResendReaderAndTheBufferLimit) {
    start(false);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(send(i, 5000), 0);
        EXPECT_EQ(read(false), i);
    }
    // Without resend a clean empties the local queue only; the reader then
    // reports the frame it never got.
    const int limit = avClientSetMaxBufSize(0);
    ASSERT_EQ(send(5, 5000), 0);
    ASSERT_TRUE(eventually([&] { return avClientRecvBufUsageRate(client) * limit >= 4999.0f; }));
    ASSERT_EQ(avClientCleanVideoBuf(client), 0);
    EXPECT_EQ(avClientRecvBufUsageRate(client), 0.0f);
    ASSERT_EQ(send(6, 5000), 0);
    EXPECT_EQ(read(false), AV_ER_LOSED_THIS_FRAME);
    EXPECT_EQ(read(false), 6);

    // A limit below one frame: the frame cannot complete and the queue is
    // reported full.
    EXPECT_EQ(avClientSetMaxBufSize(4), 4096);
    ASSERT_EQ(send(7, 20000), 0);
    EXPECT_TRUE(eventually([&] { return avClientRecvBufUsageRate(client) == 1.0f; }));
    uint32_t index = 0;
    std::vector<char> buf(262144);
    EXPECT_EQ(avRecvFrameData(client, buf.data(), 262144, nullptr, 0, &index), AV_ER_DATA_NOREADY);
    EXPECT_EQ(avClientSetMaxBufSize(limit / 1024), limit);
    avClientStop(client);
    avServStop(server);
}

TEST_F(MorvikCleanE2E, BufferCallsRefuseBadIndexes) {
    open(0, 1);
    struct Case {
        int avIndex;
        float rate;
    };
    for (const Case &c : {Case{-1, -20000.0f}, Case{4, -20000.0f}, Case{0, 0.0f}})
        EXPECT_EQ(avClientRecvBufUsageRate(c.avIndex), c.rate) << c.avIndex;
    for (auto clean : {avClientCleanVideoBuf, avClientCleanVideoBuf_NB, avClientCleanAudioBuf,
                       avClientCleanBuf, avClientCleanLocalVideoBuf, avClientCleanLocalBuf}) {
        EXPECT_EQ(clean(-1), AV_ER_INVALID_ARG);
        EXPECT_EQ(clean(0), AV_ER_INVALID_ARG); // a free record
    }
    avDeInitialize();
    EXPECT_EQ(avClientRecvBufUsageRate(0), -20019.0f);
    EXPECT_EQ(avClientCleanVideoBuf_NB(0), AV_ER_NOT_INITIALIZED);
}

TEST_F(MorvikCleanE2E, LookupsOverRealSessions) {
    start(true);
    st_VexoSessInfo si{};
    ASSERT_EQ(VEXO_Session_Check(client_, &si), 0);
    char uid[21] = {};
    ASSERT_EQ(MORVIK2_GetUIDByAVCanal(client, uid), 0);
    EXPECT_EQ(std::string(uid), std::string(si.UID).substr(0, 20));
    // Both ends live in this process and their sessions carry the same UID:
    // the lookup walks the table, so it finds the end in the lower canal,
    // whichever end was given that one.
    EXPECT_EQ(MORVIK2_GetAVCanalByUIDChannel(uid, 0), std::min(client, server));
    EXPECT_EQ(MORVIK2_GetAVCanalBySIDChannel(device_, 0), server);
    EXPECT_EQ(MORVIK2_GetSessionIDByAVCanal(server), device_);
    unsigned int v = 0;
    VEXO_Get_Version(&v);
    char text[128];
    ASSERT_EQ(MORVIK2_GetVersion(text, sizeof text), 0);
    char want[64];
    std::snprintf(want, sizeof want, "VEXOLINK version[%u.%u.%u.%u]", v >> 24, (v >> 16) & 0xFF,
                  (v >> 8) & 0xFF, v & 0xFF);
    EXPECT_EQ(std::string(text).rfind(want, 0), 0u) << text;
    avClientStop(client);
    avServStop(server);
}
