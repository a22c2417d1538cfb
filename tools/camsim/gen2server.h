#pragma once
// The camera on the second-generation server: the library logs the device
// in, listens and gives each client canal a send task; this side answers the
// canal's control messages and feeds its prebuffers. One per process, as the
// server is.
//
// Locks: mu_ guards the canal table and is never held across a call into the
// library that waits for a send task (a canal's stop), since the callbacks
// run on those tasks and take it.

#include "cameracontext.h"
#include "requesthandler.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

struct Gen2Settings {
    int congestion = 0;
    bool dasa = false;
};

class Gen2Server;

// One client canal: its control messages and its stream.
class Gen2Canal : public SessionControl {
public:
    Gen2Canal(Gen2Server &server, int canal);
    ~Gen2Canal() override; // ends the stream

    void start(); // logged in: the stream thread
    void stop();
    void handleIoctrl(uint32_t type, const uint8_t *data, size_t size);
    void setLevel(int level);
    int canal() const { return canal_; }

    void setVideo(bool on) override;
    void setAudio(bool on) override;
    int startPlayback(time_t, time_t) override { return -1; } // no recordings here
    void stopPlayback() override {}

private:
    void streamLoop();
    int sendVideo(const VideoClip &clip, size_t index);

    Gen2Server &server_;
    const int canal_;
    RequestHandler handler_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ending_ = false;
    bool video_ = false;
    bool audio_ = false;
    std::atomic<int> level_{0};
    bool metaTold_ = false;
    int failures_ = 0;
};

class Gen2Server {
public:
    // levels: the video at the bit rate of each DASA level 0..4 (one clip:
    // every level sends it).
    Gen2Server(CameraContext &ctx, Gen2Settings settings,
               std::vector<std::shared_ptr<const VideoClip>> levels);
    ~Gen2Server();

    // Starts the server and waits for the device login.
    bool start(std::string *error);
    void stop();
    void dropCanals();
    int canalCount();
    // One line a canal: "stats canal=N server=HEX client=HEX aged-video=N
    // aged-audio=N", its own server ring and its copy of the viewer's ring as
    // the read-out calls give them, and the frames its send task dropped by
    // age.
    void writeStats(std::ostream &out);

    CameraContext &context() { return ctx_; }
    const Gen2Settings &settings() const { return settings_; }
    const VideoClip &clip(int level) const;
    long long kbps(int level) const;

private:
    static void onStatus(int status, int value, int canal, uint8_t channel, void *info, void *user);
    static void onError(int canal, int code, uint8_t channel, void *info, void *user);
    static void onIoctrl(uint32_t type, int canal, uint32_t type2, const char *data, int size,
                         void *user);
    void status(int status, int value, int canal);
    void error(int canal, int code);
    void ioctrl(int canal, uint32_t type, const char *data, int size);
    std::shared_ptr<Gen2Canal> find(int canal);
    void reapLoop();
    long long lastBacklog(int canal);
    void queueStop(int canal);

    CameraContext &ctx_;
    const Gen2Settings settings_;
    std::vector<std::shared_ptr<const VideoClip>> levels_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<int, std::shared_ptr<Gen2Canal>> canals_;
    std::deque<int> toStop_;
    bool loggedIn_ = false;
    bool ending_ = false;
    bool started_ = false;
    std::thread reaper_;
};

} // namespace camsim
