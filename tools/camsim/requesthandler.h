#pragma once
// Turns each control message a client sends into the camera's replies and
// actions, in order. No network here: the session gives it a SessionControl.

#include "cameramodel.h"
#include "faults.h"

#include <cstdint>
#include <ctime>
#include <vector>

namespace camsim {

class SessionControl {
public:
    virtual ~SessionControl() = default;
    virtual void setVideo(bool on) = 0;
    virtual void setAudio(bool on) = 0;
    // Starts serving a recording [from, until) on a new session channel;
    // returns that channel (>= 1) or a negative value.
    virtual int startPlayback(time_t from, time_t until) = 0;
    virtual void stopPlayback() = 0;
};

struct Reply {
    uint32_t type;
    zoctrl::Bytes payload;
};

class RequestHandler {
public:
    RequestHandler(CameraModel &model, const FaultSet &faults, SessionControl &session)
        : model_(model), faults_(faults), session_(session) {}

    std::vector<Reply> handle(uint32_t type, const uint8_t *data, size_t size);

    zoctrl::Bytes deviceInfo() const;

private:
    std::vector<Reply> playRecord(const uint8_t *data, size_t size);
    std::vector<Reply> listEvents(const uint8_t *data, size_t size);

    CameraModel &model_;
    const FaultSet &faults_;
    SessionControl &session_;
};

} // namespace camsim
