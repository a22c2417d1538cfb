#pragma once
// One simulated camera: registered with the relay under its UID, accepting
// client sessions and serving each of them.

#include "cameracontext.h"
#include "camsession.h"
#include "gen2server.h"

#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace camsim {

class Camera {
public:
    Camera(const CameraConfig &config, std::shared_ptr<const VideoClip> video,
           std::shared_ptr<const AudioClip> audio, const VideoSettings &playbackVideo,
           JsonLog &log);
    ~Camera();

    // Runs the camera on the second-generation server instead (before
    // start); levels: its video at the rate of each adaptive-sending level.
    void useGen2(const Gen2Settings &settings,
                 std::vector<std::shared_ptr<const VideoClip>> levels);

    // Registers the UID and starts accepting; false with a message on failure.
    bool start(std::string *error);
    void stop();
    // Closes every open session now.
    void dropSessions();

    FaultSet &faults() { return faults_; }
    const CameraConfig &config() const { return model_.config(); }
    CameraModel &model() { return model_; }
    int sessionCount();
    // The statistics rings of the second-generation canals; false without --gen2.
    bool writeStats(std::ostream &out);

private:
    void acceptLoop();
    void reap(bool all);
    bool checkLogin(const std::string &account, const std::string &password) const;

    CameraModel model_;
    FaultSet faults_;
    CamClock clock_;
    CameraContext ctx_;
    std::thread acceptThread_;
    std::mutex sessionsMu_;
    std::list<std::unique_ptr<CamSession>> sessions_;
    bool started_ = false;
    std::unique_ptr<Gen2Server> gen2_;
};

// A camera's device code and the password it implies (the PIN, or the one
// derived from the UID when no PIN is set).
bool deviceCodeFor(const std::string &uid, const std::string &pin, std::string *code,
                   std::string *password);

} // namespace camsim
