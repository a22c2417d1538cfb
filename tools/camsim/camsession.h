#pragma once
// One client's session with a camera: the login on session channel 0, the
// control messages and their replies, the live stream and at most one
// recording served on a further session channel.
//
// Locks: the five are never nested; each is taken alone, and some are held
// across a call into the AV library or the session layer (whose locks come
// after them): closeMu_ across the exit of a pending login and the session
// close, indexMu_ across exits and the stop of the channel, sendMu_ across
// a whole control-message send with its acknowledgement. mediaMu_ guards
// the stream switches and is released while a frame goes out; playbackMu_
// only hands the recording over, which is stopped outside it. The JSON
// log's lock may be taken under any of them.

#include "cameracontext.h"
#include "playbackstream.h"
#include "requesthandler.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace camsim {

class CamSession : public SessionControl {
public:
    // peer: the client's address, for the limit on sessions awaiting a login.
    CamSession(CameraContext &ctx, int sid, std::string peer);
    ~CamSession() override; // ends the session and joins its threads

    void start();
    // Closes the session at once, as a camera losing its network would.
    void drop();
    // Asks the threads to end (the camera is stopping).
    void requestEnd();
    bool finished() const { return finished_; }
    // Still waiting for its login.
    bool awaitingLogin() const { return !finished_ && !loggedIn_; }
    const std::string &peer() const { return peer_; }
    int sid() const { return sid_; }

    void setVideo(bool on) override;
    void setAudio(bool on) override;
    int startPlayback(time_t from, time_t until) override;
    void stopPlayback() override;

private:
    void run();
    bool login();
    void controlLoop();
    void mediaLoop();
    void sendReply(uint32_t type, const zoctrl::Bytes &payload);
    void closeSession(const char *reason);

    CameraContext &ctx_;
    const int sid_;
    const std::string peer_;
    std::atomic<bool> loggedIn_{false};
    std::mutex indexMu_; // the index is not given up while it is being told to exit
    std::atomic<int> avIndex_{-1};
    std::atomic<bool> ending_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> video_{false};
    std::atomic<bool> audio_{false};
    std::thread thread_;
    std::thread media_;
    std::mutex mediaMu_;
    std::condition_variable mediaCv_;
    std::mutex sendMu_; // one control-message send at a time on the channel
    std::mutex closeMu_;
    bool closed_ = false;
    std::mutex playbackMu_;
    std::unique_ptr<PlaybackStream> playback_;
    int nextPlaybackChannel_ = 1;
};

} // namespace camsim
