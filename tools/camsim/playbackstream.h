#pragma once
// Serves one recording on its own session channel: waits for the client's
// login there, then streams the recording at 15 pictures a second with its
// date and time in the picture, and calls onEnd when the recording is over.

#include "cameracontext.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

namespace camsim {

class PlaybackStream {
public:
    PlaybackStream(CameraContext &ctx, int sid, int channel, time_t from, time_t until,
                   std::function<void()> onEnd);
    ~PlaybackStream(); // stops

    void start();
    // Ends a pending login or the stream and frees the channel; returns at once
    // when already stopped.
    void stop();
    int channel() const { return channel_; }

    static constexpr int kFps = 15;

private:
    void run();
    void serve();
    void stream(int avIndex);
    void awaitDelivery(int avIndex);

    CameraContext &ctx_;
    const int sid_;
    const int channel_;
    const time_t from_;
    const time_t until_;
    std::function<void()> onEnd_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool finished_ = false; // under mu_: the thread is about to return
    std::thread thread_;
};

} // namespace camsim
