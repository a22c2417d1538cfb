#pragma once
// One simulated camera: registered with the relay under its UID, accepting
// client sessions and serving each of them.

#include "cameracontext.h"
#include "camsession.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace camsim {

class Camera {
public:
    Camera(const CameraConfig &config, std::shared_ptr<const VideoClip> video,
           std::shared_ptr<const AudioClip> audio, const VideoSettings &playbackVideo,
           JsonLog &log);
    ~Camera();

    // Registers the UID and starts accepting; false with a message on failure.
    bool start(std::string *error);
    void stop();
    // Closes every open session now.
    void dropSessions();

    FaultSet &faults() { return faults_; }
    const CameraConfig &config() const { return model_.config(); }
    CameraModel &model() { return model_; }
    int sessionCount();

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
};

// A camera's device code and the password it implies (the PIN, or the one
// derived from the UID when no PIN is set).
bool deviceCodeFor(const std::string &uid, const std::string &pin, std::string *code,
                   std::string *password);

} // namespace camsim
