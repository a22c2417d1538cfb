// Second-generation client canals against a server over real sessions: what
// their callbacks saw, a fixture with a first-generation server on a session
// pair, and one with the second-generation server that viewers reach by UID.
#pragma once

#include "e2e_stream.h"
#include "test_limits.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

namespace morvik::test {

// Holds what the end-to-end canal tests share: a polling wait, a reader for the log, recorders for
// what the client's and the server's callbacks report, and two fixtures. The callbacks are plain
// functions, so the client's ones reach the running test through Seen::current, which SetUp sets
// before any canal exists and TearDown clears last. Reports arrive while the test thread reads
// them, so each recorder has a mutex. MorvikCanalE2E runs a first-generation server in the
// background of a session pair; MorvikCanalServerE2E starts a second-generation server under a
// fresh UID and waits for its login before the test connects.
inline bool waitUntil(const std::function<bool()> &done, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs(ms));
    // The predicate runs on the calling thread. Those that use codes() or count() lock Seen::m,
    // which is not recursive, so the caller must not hold it while waiting.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The name must match the path given to AV_Set_Log_Path, process id included. The file may hold
// lines of earlier tests, so a test that needs an exact number takes a count beforehand. A file
// that cannot be opened reads as empty text.
inline std::string streamLog() {
    std::ifstream in("morvik_stream_" + std::to_string(getpid()) + ".log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    // Moves on by one character after a hit, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Status {
    int code;
    int value;
    int canal;
};

// A positive result marks a delivered frame. The stamp and tag stay 0 when the info is absent or
// shorter than 16 bytes.
struct Frame {
    bool video;
    int result;
    std::vector<char> data;
    uint32_t stamp; // info offset 12
    uint32_t tag;   // info offset 8
};

// What the canal's callbacks saw; the callbacks find it through `current`.
struct Seen {
    // Guards the four vectors. The video callback reads inVideo without it, so the hook may be
    // changed only while no video callback can run.
    std::mutex m;
    std::vector<Status> statuses;
    std::vector<int> errors;
    std::vector<Frame> frames;
    std::vector<std::pair<uint32_t, std::string>> ioctrls;
    // Called inside the video callback before it records (may sleep).
    std::function<void()> inVideo;

    std::vector<int> codes() {
        std::lock_guard<std::mutex> g(m);
        std::vector<int> v;
        for (const Status &s : statuses)
            v.push_back(s.code);
        return v;
    }
    // Leaves out callbacks whose result was not positive, although they are recorded in frames
    // too.
    std::size_t count(bool video) {
        std::lock_guard<std::mutex> g(m);
        std::size_t n = 0;
        for (const Frame &f : frames)
            n += f.video == video && f.result > 0;
        return n;
    }

    // The callbacks use it without a null check, so it must be set before the first canal is made
    // and stay set until the last callback has returned.
    static inline Seen *current = nullptr;

    static void onStatus(int code, int value, int canal, uint8_t, void *, void *) {
        std::lock_guard<std::mutex> g(current->m);
        current->statuses.push_back({code, value, canal});
    }
    static void onError(int, int code, uint8_t, void *, void *) {
        std::lock_guard<std::mutex> g(current->m);
        current->errors.push_back(code);
    }
    static void onIoctrl(uint32_t ioType, int, uint32_t, const char *data, int len, void *) {
        std::lock_guard<std::mutex> g(current->m);
        // Null data is kept as an empty string whatever the length says. Otherwise the length
        // decides, so zero bytes inside a message survive.
        current->ioctrls.emplace_back(ioType, std::string(data ? data : "", data ? len : 0));
    }
    // Touches nothing shared, so both callers copy the frame first and hold the lock only for the
    // push.
    static Frame frame(bool video, int result, const char *data, int size, const char *info,
                       int infoSize) {
        Frame f{video, result, {}, 0, 0};
        if (data && size > 0)
            f.data.assign(data, data + size);
        if (info && infoSize >= 16) {
            f.tag = wire::getU32(reinterpret_cast<const uint8_t *>(info) + 8);
            f.stamp = wire::getU32(reinterpret_cast<const uint8_t *>(info) + 12);
        }
        return f;
    }
    static void onVideo(int, int result, char *data, int actual, int, char *info, int infoSize,
                        uint32_t, void *) {
        // Called without the lock: a hook that sleeps must not hold up the other callbacks or a
        // test that polls count().
        if (current->inVideo)
            current->inVideo();
        Frame f = frame(true, result, data, actual, info, infoSize);
        std::lock_guard<std::mutex> g(current->m);
        current->frames.push_back(std::move(f));
    }
    static void onAudio(int, int result, char *data, int size, char *info, uint32_t, void *) {
        // This callback is given no info size; 16 is what sendAudio sends.
        Frame f = frame(false, result, data, size, info, 16);
        std::lock_guard<std::mutex> g(current->m);
        current->frames.push_back(std::move(f));
    }
};

class MorvikCanalE2E : public MorvikStreamE2E {
protected:
    void SetUp() override { Seen::current = &seen; }
    void TearDown() override {
        // Goes first because callbacks may still come while it works, and they need the recorder.
        MorvikStreamE2E::TearDown();
        Seen::current = nullptr;
    }
    // The first-generation server on the device's session, in the background.
    void serve(const std::function<int()> &start) {
        server = -1;
        serverStart = std::async(std::launch::async, start);
    }
    // Blocks until the background start has returned, and works once per serve(), since get()
    // empties the future. The value is negative if the start failed.
    int served() { return server = serverStart.get(); }
    // A frame with tag and stamp in its info.
    int sendVideo(uint32_t tag, uint32_t stamp, std::size_t size = 3000, int infoSize = 16) {
        std::vector<char> d(size, static_cast<char>(tag));
        // The info must have at least 16 bytes, as the stamp fills offsets 12 to 15.
        std::vector<uint8_t> info(static_cast<std::size_t>(infoSize));
        wire::putU32(info.data() + 8, tag);
        wire::putU32(info.data() + 12, stamp);
        return avSendFrameData(server, d.data(), static_cast<int>(d.size()), info.data(), infoSize);
    }
    int sendAudio(uint32_t tag, uint32_t stamp) {
        uint8_t info[16] = {};
        wire::putU32(info + 8, tag);
        wire::putU32(info + 12, stamp);
        const std::string a = "audio" + std::to_string(tag);
        return avSendAudioData(server, a.data(), static_cast<int>(a.size()), info, 16);
    }
    // A canal for receiving with every callback, and a server for it.
    void receiveCanal(int resend = 1) {
        // A failed ASSERT in here ends only this helper, not the test that called it.
        open(0, 1);
        serve([this] { return avServStart3(device_, nullptr, 10, 7, 0, nullptr); });
        canal = MORVIK2_CreateChannelForReceive(client_, 0, resend, 10, Seen::onStatus,
                                                Seen::onError, Seen::onIoctrl, nullptr, nullptr);
        ASSERT_GE(canal, 0);
        ASSERT_GE(served(), 0);
        // Leaves exactly one status, the login's 3, so tests count on from there: six more reports
        // make seven.
        ASSERT_TRUE(waitUntil([this] { return seen.codes() == std::vector<int>{3}; }));
    }

    Seen seen;
    std::future<int> serverStart;
    int server = -1;
    int canal = -1;
};

// The second-generation server in this process, logged in under its own UID.
inline std::mutex g_canalServerMtx;
inline std::vector<Status> g_canalServer;

inline void onCanalServerStatus(int code, int value, int canal, uint8_t, void *, void *) {
    std::lock_guard<std::mutex> g(g_canalServerMtx);
    g_canalServer.push_back({code, value, canal});
}

inline std::vector<int> canalServerCodes() {
    std::lock_guard<std::mutex> g(g_canalServerMtx);
    std::vector<int> v;
    for (const Status &s : g_canalServer)
        v.push_back(s.code);
    return v;
}

// Gives the canal of the first status 4, or -1 while there is none, so tests poll it until it
// turns non-negative.
inline int canalServerCanal() {
    std::lock_guard<std::mutex> g(g_canalServerMtx);
    for (const Status &s : g_canalServer)
        if (s.code == 4)
            return s.canal;
    return -1;
}

// Only the password counts, the account is ignored; an empty password is refused.
inline int canalOnlyPw(const char *, const char *password) {
    return std::string(password) == "pw";
}

class MorvikCanalServerE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { relay_ = new vexolink::test::RelayFixture(); }
    static void TearDownTestSuite() {
        delete relay_;
        relay_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(relay_->ok());
        Seen::current = &seen;
        {
            // Emptied before the server starts, or a status 1 left by the previous test would end
            // the wait for the login below too early.
            std::lock_guard<std::mutex> g(g_canalServerMtx);
            g_canalServer.clear();
        }
        VEXO_Test_SetServer(relay_->address().c_str());
        AV_Set_Log_Path(("morvik_stream_" + std::to_string(getpid()) + ".log").c_str(), 0);
        // The return value is the product of the first two arguments, 8 x 2 = 16.
        ASSERT_EQ(MORVIK2_ServerInitial(8, 2, 0), 16);
        // New for each process and each test: the relay lives as long as the suite, so a reused
        // UID could meet an earlier login.
        uid_ = "MVKCS" + std::to_string(getpid() % 100000) + std::to_string(++n_);
        ASSERT_EQ(MORVIK2_ServerStart(uid_.c_str(), 0, 0x33, canalOnlyPw, onCanalServerStatus,
                                      nullptr, nullptr),
                  0);
        // The device is logged in before a viewer looks for it.
        ASSERT_TRUE(waitUntil([] {
            const std::vector<int> c = canalServerCodes();
            return std::find(c.begin(), c.end(), 1) != c.end();
        }));
    }
    void TearDown() override {
        // Every client canal, then the server and what it initialised.
        EXPECT_EQ(MORVIK2_ClientStop(), 0);
        avDeInitialize();
        VEXO_DeInitialize();
        Seen::current = nullptr;
    }
    void connect(const char *password) {
        ASSERT_EQ(MORVIK2_ClientConnectByUID(uid_.c_str(), "admin", password, 10, 0, Seen::onError,
                                             Seen::onStatus, nullptr),
                  0);
    }

    static vexolink::test::RelayFixture *relay_;
    static inline int n_ = 0;
    std::string uid_;
    Seen seen;
};
inline vexolink::test::RelayFixture *MorvikCanalServerE2E::relay_ = nullptr;

} // namespace morvik::test
