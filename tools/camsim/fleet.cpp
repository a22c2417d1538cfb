/*
 * Builds and runs every camera of the process and carries out the text commands that steer them.
 * start() prepares one config per camera, then the clips, then the libraries, and last creates and
 * starts the cameras in the same order, so index i means the same camera in all the lists.
 * command() finds cameras through select() and sets their fault switches. The acknowledgement
 * faults and the send rate belong to the whole process, so applyProcessFaults() works them out
 * again after each such change. stop() undoes start() in reverse and also runs from the
 * destructor, which cleans up after a start that failed halfway.
 */
#include "fleet.h"

#include "vexolink.h"
#include "vexolink_test.h"

extern "C" {
#include <libavutil/log.h>
}

#include <sstream>
#include <thread>

namespace camsim {

namespace {
constexpr int kChannelsPerCamera = 8;
constexpr int kMaxFileFrames = 25 * 60;
constexpr int kGen2Sessions = 32; // viewers of the one camera
} // namespace

Fleet::~Fleet() {
    stop();
}

bool Fleet::start(std::string *error) {
    av_log_set_level(AV_LOG_ERROR);
    if (!log_.open(options_.logPath)) {
        *error = "cannot open the log " + options_.logPath;
        return false;
    }
    const int count = options_.count;
    std::vector<CameraConfig> configs;
    for (int i = 0; i < count; ++i) {
        CameraConfig c = cameraConfig(options_, i);
        // The code goes straight into a new element of codes_, so codes_[i] belongs to camera i;
        // the password is filled in before the config is copied into the list.
        if (!deviceCodeFor(c.uid, c.pin, &codes_.emplace_back(), &c.password)) {
            *error = "no device code for " + c.uid;
            return false;
        }
        configs.push_back(c);
    }

    // Media: encoded once, side by side for the cameras.
    std::vector<std::shared_ptr<VideoClip>> clips(static_cast<size_t>(count));
    // One error string per camera, so the workers write to separate elements and need no lock.
    std::vector<std::string> errors(static_cast<size_t>(count));
    if (!options_.video.file.empty()) {
        auto clip = std::make_shared<VideoClip>();
        if (!loadClipFromFile(options_.video.file, kMaxFileFrames, clip.get(), error))
            return false;
        for (auto &c : clips)
            c = clip;
    } else {
        std::vector<std::thread> workers;
        // hardware_concurrency() may return 0, which would leave no worker and a stride of 0; at
        // least one is used.
        unsigned width = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned w = 0; w < width; ++w)
            workers.emplace_back([&, w] {
                // Each worker takes every width-th camera: with 4 workers and 10 cameras, worker 1
                // builds 1, 5 and 9. w is captured by value because the loop goes on changing it.
                for (size_t i = w; i < clips.size(); i += width) {
                    auto clip = std::make_shared<VideoClip>();
                    if (buildSyntheticClip(options_.video, configs[i].name, static_cast<int>(i),
                                           clip.get(), &errors[i]))
                        clips[i] = clip;
                }
            });
        for (auto &t : workers)
            t.join();
        // Checked only after the joins, when no worker can still be writing; the first camera
        // without a clip decides the message.
        for (size_t i = 0; i < clips.size(); ++i)
            if (!clips[i]) {
                *error = "video for " + configs[i].uid + ": " + errors[i];
                return false;
            }
    }
    std::shared_ptr<AudioClip> audio;
    if (options_.audio) {
        audio = std::make_shared<AudioClip>();
        if (!buildBeepClip(options_.audioCodec, audio.get(), error))
            return false;
    }

    if (!options_.server.empty())
        VEXO_Test_SetServer(options_.server.c_str());
    // The video at each adaptive-sending level: the rate halves a level up.
    std::vector<std::shared_ptr<const VideoClip>> levels;
    // In the other cases levels stays empty, and Gen2Server then sends the camera's own clip at
    // every level.
    if (options_.gen2 && options_.dasa && options_.video.file.empty()) {
        VideoSettings v = options_.video;
        const long long full = static_cast<long long>(v.width) * v.height * v.fps / 12;
        for (int level = 0; level <= 4; ++level) {
            auto clip = std::make_shared<VideoClip>();
            // For 640x360 at 12 frames a second, full is 230400: level 1 gets 115200, and level 4
            // would get 14400 but is raised to the floor of 16000.
            v.bitRate = std::max(full >> level, 16000LL);
            if (!buildSyntheticClip(v, configs[0].name, 0, clip.get(), error))
                return false;
            levels.push_back(clip);
        }
    }
    if (options_.gen2) {
        // The second-generation server starts both libraries and ends them.
        int r = MORVIK2_ServerInitial(kGen2Sessions, 1, 0);
        if (r < 0) {
            *error = "second-generation server set-up failed: " + std::to_string(r);
            return false;
        }
    }
    int r = options_.gen2 ? 0 : VEXO_Initialize2(0);
    if (r != 0 && r != VEXO_ER_ALREADY_INITIALIZED) {
        *error = "session layer start failed: " + std::to_string(r);
        return false;
    }
    // Only negative results are failures here. Four cameras ask for 4 * 8 + 8 = 40 channels.
    r = options_.gen2 ? 0 : avInitialize(count * kChannelsPerCamera + 8);
    if (r < 0 && r != AV_ER_ALREADY_INITIALIZED) {
        *error = "AV library start failed: " + std::to_string(r);
        // libraries_ is still false, so stop() would not end the session layer; it has to be done
        // here.
        VEXO_DeInitialize();
        return false;
    }
    // Set before the cameras start, so that stop() ends the libraries even if a camera fails
    // below.
    libraries_ = !options_.gen2;

    VideoSettings playback = options_.video;
    playback.file.clear();
    for (int i = 0; i < count; ++i) {
        auto cam = std::make_unique<Camera>(configs[static_cast<size_t>(i)],
                                            clips[static_cast<size_t>(i)], audio, playback, log_);
        if (options_.gen2)
            cam->useGen2({options_.congestion, options_.dasa}, levels);
        // Switched before cam->start(), so the faults already hold for the camera's first login.
        // Names that parseFault() does not know are skipped.
        for (const std::string &f : options_.faults) {
            Fault fault;
            if (parseFault(f, &fault))
                cam->faults().set(fault, true);
        }
        if (!cam->start(error))
            return false;
        cameras_.push_back(std::move(cam));
    }
    // Needs the full camera list, since it combines the switches of all of them.
    applyProcessFaults();
    return true;
}

void Fleet::stop() {
    // All cameras are stopped before any is destroyed, and the libraries end only after both
    // steps. A second call finds no cameras and libraries_ false, and does nothing.
    for (auto &c : cameras_)
        c->stop();
    cameras_.clear();
    if (libraries_) {
        avDeInitialize();
        VEXO_DeInitialize();
        libraries_ = false;
    }
}

std::vector<Camera *> Fleet::select(const std::string &which) {
    std::vector<Camera *> out;
    // Numbers count from 1, so "2" is cameras_[1]. No match gives an empty list; the pointers are
    // valid until stop() clears cameras_.
    for (size_t i = 0; i < cameras_.size(); ++i)
        if (which == "all" || which == std::to_string(i + 1) || which == cameras_[i]->config().uid)
            out.push_back(cameras_[i].get());
    return out;
}

// Acknowledgements are sent inside the AV library, so slow or missing ones
// are made on the session layer: they hold back or lose everything this
// process sends on its sessions (heartbeats still go).
void Fleet::applyProcessFaults() {
    bool slow = false, none = false;
    for (auto &c : cameras_) {
        slow = slow || c->faults().on(Fault::SlowAcks);
        none = none || c->faults().on(Fault::NoAcks);
    }
    // Read once, before the first VEXO_Test_SetFaults() below; a later read would return our own
    // settings as the base.
    if (!baseFaultsKept_) {
        VEXO_Test_GetFaults(&baseFaults_); // what the environment asked for
        baseFaultsKept_ = true;
    }
    // Each call starts again from the base, so a fault switched off falls back to the
    // environment's value. After "rate 300", turning SlowAcks on and off leaves the rate at 300
    // and restores the old delay.
    VexoFaultConfig cfg = baseFaults_;
    if (slow)
        cfg.tx.delayMs = 1500;
    if (none)
        cfg.tx.loss = 1.0;
    if (rateKbps_ >= 0)
        cfg.tx.rateKbps = rateKbps_;
    VEXO_Test_SetFaults(&cfg);
}

// Bad input is answered with an error line and still returns true; only quit and exit end the
// command loop.
bool Fleet::command(const std::string &line, std::ostream &out) {
    std::istringstream in(line);
    std::string verb, which, name, state;
    in >> verb;
    if (verb.empty())
        return true;
    if (verb == "quit" || verb == "exit")
        return false;
    if (verb == "status") {
        for (size_t i = 0; i < cameras_.size(); ++i) {
            Camera &c = *cameras_[i];
            PtzState p = c.model().ptzState();
            out << "camera " << i + 1 << " uid=" << c.config().uid
                << " sessions=" << c.sessionCount() << " faults=" << c.faults().describe()
                << " ptz=" << p.pan << "," << p.tilt << " recordings=" << c.model().recordingCount()
                << "\n";
        }
        return true;
    }
    if (verb == "stats") {
        for (auto &c : cameras_)
            if (!c->writeStats(out))
                out << "error: stats needs --gen2\n";
        // The number of stats lines varies, so a closing line tells the reader where the answer
        // stops.
        out << "end\n";
        return true;
    }
    if (verb == "rate") {
        // A bottleneck on everything the process sends; 0 lifts it.
        int kbps = -1;
        if (!(in >> kbps) || kbps < 0) {
            out << "error: say rate KBPS\n";
            return true;
        }
        rateKbps_ = kbps;
        applyProcessFaults();
        log_.write("", "rate", {JsonLog::num("kbps", kbps)});
        out << "ok\n";
        return true;
    }
    if (verb == "drop") {
        in >> which;
        auto cams = select(which);
        for (Camera *c : cams)
            c->dropSessions();
        out << (cams.empty() ? "error: no camera " + which : "ok") << "\n";
        return true;
    }
    if (verb == "fault") {
        in >> which >> name >> state;
        Fault f;
        auto cams = select(which);
        if (cams.empty())
            out << "error: no camera " << which << "\n";
        else if (!parseFault(name, &f))
            out << "error: unknown fault " << name << "\n";
        else if (state != "on" && state != "off")
            out << "error: say on or off\n";
        else {
            // The switches must be set first, because applyProcessFaults() reads them back from
            // the cameras.
            for (Camera *c : cams)
                c->faults().set(f, state == "on");
            applyProcessFaults();
            for (Camera *c : cams)
                log_.write(c->config().uid, "fault",
                           {JsonLog::str("name", name), JsonLog::num("on", state == "on")});
            out << "ok\n";
        }
        return true;
    }
    out << "error: unknown command " << verb << "\n";
    return true;
}

} // namespace camsim
