#pragma once
// A fake AV channel behind the inputs' library table: scripted video and
// audio frames per channel index, logins that answer, fail or hang until an
// exit, and a record of the calls.

#include "zofrminfo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct FakeFrame {
    int result = 0; // > 0: a frame of data.size() bytes; otherwise this code once
    std::vector<char> data;
    zoctrl::AVFrmInfo info;
};

struct FakeLogin {
    int sid = 0;
    std::string password;
    uint32_t timeoutSec = 0;
    int channel = 0;
};

class FakeAV {
public:
    // Installs itself as the inputs' library for its lifetime.
    FakeAV();
    ~FakeAV();

    static FakeFrame video(uint8_t sequence, uint8_t flags, uint32_t timestampMs, size_t size = 100,
                           uint16_t codec = zoctrl::CAMCODEC_H264);
    static FakeFrame audio(uint32_t timestampMs, size_t size = 320,
                           uint16_t codec = zoctrl::CAMCODEC_ALAW);
    static FakeFrame code(int result);

    void pushVideo(int avIndex, const FakeFrame &f);
    void pushAudio(int avIndex, const FakeFrame &f);
    // What a read of an empty queue returns (default: not ready).
    void setVideoIdle(int avIndex, int result);
    void setAudioIdle(int avIndex, int result);

    // Logins: answered with this index, or held until an exit or timeout.
    void setLoginResult(int result) {
        std::lock_guard<std::mutex> l(mu);
        loginResult = result;
    }
    void setLoginHangs(bool hangs) {
        std::lock_guard<std::mutex> l(mu);
        loginHangs = hangs;
    }

    std::vector<FakeLogin> logins();
    std::vector<std::pair<int, int>> exits();
    std::vector<int> stops();
    int videoQueued(int avIndex);
    int audioQueued(int avIndex);
    long long videoReads(int avIndex);
    long long audioChecks(int avIndex);
    // Buffer sizes the video reader offered, in call order (changes only).
    std::vector<int> videoBufferSizes();
    // Indexes read while nobody held the channel guard.
    int unguardedCalls() const { return unguarded.load(); }

    static FakeAV *instance;

    // The library table.
    static int recvFrameData2(int, char *, int, int *, int *, char *, int, int *, uint32_t *);
    static int recvAudioData(int, char *, int, char *, int, uint32_t *);
    static int checkAudioBuf(int);
    static int clientStart2(int, const char *, const char *, uint32_t, uint32_t *, uint8_t, int *);
    static void clientExit(int, uint8_t);
    static void clientStop(int);

    std::atomic<int> unguarded{0};
    // Tells whether the caller holds its camera's channel guard (set it
    // before the inputs run).
    std::function<bool()> guarded;

private:
    std::mutex mu;
    std::condition_variable cv;
    std::map<int, std::deque<FakeFrame>> videoQ, audioQ;
    std::map<int, int> videoIdle, audioIdle;
    std::map<int, long long> reads;
    std::map<int, long long> checks;
    std::vector<int> bufferSizes;
    int loginResult = 1;
    bool loginHangs = false;
    uint64_t exitCount = 0;
    std::vector<FakeLogin> loginCalls;
    std::vector<std::pair<int, int>> exitCalls;
    std::vector<int> stopCalls;
};
