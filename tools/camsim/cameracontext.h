#pragma once
// What the sessions of one camera share.

#include "camclock.h"
#include "cameramodel.h"
#include "encoded.h"
#include "faults.h"
#include "jsonlog.h"
#include "mediaclip.h"
#include "morvik.h"

#include <atomic>
#include <memory>
#include <string>

namespace camsim {

struct CameraContext {
    CameraModel *model = nullptr;
    FaultSet *faults = nullptr;
    CamClock *clock = nullptr;
    JsonLog *log = nullptr;
    std::shared_ptr<const VideoClip> video;
    std::shared_ptr<const AudioClip> audio; // null: no sound
    VideoSettings playbackVideo;            // codec and size of recordings
    avServAuthFn auth = nullptr;
    std::atomic<bool> stopping{false};

    const std::string &uid() const { return model->config().uid; }
};

} // namespace camsim
