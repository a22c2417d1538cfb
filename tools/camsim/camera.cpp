/*
 * Runs one simulated camera on either of two servers: the session code here, or gen2_ when it has
 * been created. Starting installs the login check, logs the device in and launches the accept
 * thread, which fills sessions_ and clears out finished ones. The sessions reach the model,
 * faults, clock and log through ctx_. Stopping goes the other way: accepting ends first, then the
 * sessions, then the device login and the login check.
 */
#include "camera.h"

#include "loginauth.h"
#include "tolvane.h"
#include "vexolink.h"
#include "vexolink_test.h"

#include <chrono>
#include <vector>

namespace camsim {
namespace {

// Sessions of one client address that may wait for their login at once.
constexpr int kMaxWaitingPerSource = 3;

} // namespace

// The password is read back out of the code just made, so the two agree. Neither output is written
// unless both steps succeed.
bool deviceCodeFor(const std::string &uid, const std::string &pin, std::string *code,
                   std::string *password) {
    char buf[64];
    if (Tolvane_MakeDeviceCode(uid.c_str(), pin.empty() ? nullptr : pin.c_str(), buf, sizeof buf) !=
        0)
        return false;
    std::vector<char> u(TOLVANE_OUT_SIZE, 0), p(TOLVANE_OUT_SIZE, 0);
    if (GetDeUIDPasswd(buf, u.data(), p.data()) != TOLVANE_OK)
        return false;
    *code = buf;
    *password = p.data();
    return true;
}

Camera::Camera(const CameraConfig &config, std::shared_ptr<const VideoClip> video,
               std::shared_ptr<const AudioClip> audio, const VideoSettings &playbackVideo,
               JsonLog &log)
    : model_(config, time(nullptr)) {
    // ctx_ points into this object. It is declared after model_, faults_ and clock_ and before
    // sessions_ and gen2_, so destruction removes its users first and its targets last; log
    // belongs to the caller and must outlive the camera.
    ctx_.model = &model_;
    ctx_.faults = &faults_;
    ctx_.clock = &clock_;
    ctx_.log = &log;
    ctx_.video = std::move(video);
    ctx_.audio = std::move(audio);
    ctx_.playbackVideo = playbackVideo;
    // Silence includes the session layer's heartbeats, so clients time out.
    faults_.onChange([uid = config.uid](Fault f, bool on) {
        if (f == Fault::Silent)
            VEXO_Test_StopHeartbeats(uid.c_str(), on ? 1 : 0);
    });
}

Camera::~Camera() {
    stop();
    // The Silent fault may have left this UID's heartbeats stopped.
    VEXO_Test_StopHeartbeats(config().uid.c_str(), 0);
}

bool Camera::checkLogin(const std::string &account, const std::string &password) const {
    // Under the WrongPassword fault even the right password is refused. The log gets the account
    // and the outcome, not the password tried.
    bool ok = !faults_.on(Fault::WrongPassword) && account == "admin" &&
              password == model_.config().password;
    ctx_.log->write(ctx_.uid(), "login-check",
                    {JsonLog::str("account", account), JsonLog::num("accepted", ok)});
    return ok;
}

void Camera::useGen2(const Gen2Settings &settings,
                     std::vector<std::shared_ptr<const VideoClip>> levels) {
    gen2_ = std::make_unique<Gen2Server>(ctx_, settings, std::move(levels));
}

bool Camera::start(std::string *error) {
    // Installed before the device login, since each session's login hands ctx_.auth to the AV
    // library. The callback captures this, hence the removal in stop.
    ctx_.auth =
        installLoginCheck(config().index, [this](const std::string &a, const std::string &p) {
            return checkLogin(a, p);
        });
    if (!ctx_.auth) {
        *error = "camera slot out of range";
        return false;
    }
    if (gen2_) {
        // The server logs the device in and accepts on its own tasks.
        if (!gen2_->start(error)) {
            removeLoginCheck(config().index);
            return false;
        }
        ctx_.log->write(ctx_.uid(), "registered", {JsonLog::str("name", config().name)});
        started_ = true;
        return true;
    }
    int r = -1;
    // r starts at -1 so that the first attempt runs; ten failures cost about 5 s of sleeping
    // before start gives up.
    for (int attempt = 0; attempt < 10 && r != 0; ++attempt) {
        r = VEXO_Device_Login(config().uid.c_str(), nullptr, nullptr);
        if (r != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (r != 0) {
        *error = "device login of " + config().uid + " failed: " + std::to_string(r);
        return false;
    }
    ctx_.log->write(ctx_.uid(), "registered", {JsonLog::str("name", config().name)});
    started_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void Camera::stop() {
    // A second call, such as the destructor's after an explicit stop, does nothing.
    if (!started_)
        return;
    ctx_.stopping = true;
    if (gen2_) {
        gen2_->stop();
        removeLoginCheck(config().index);
        started_ = false;
        return;
    }
    // Each accept waits 300 ms at most, so the loop soon sees stopping. Joining it first means no
    // session can be added behind the loop below.
    if (acceptThread_.joinable())
        acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(sessionsMu_);
        // All are asked before any is joined, so they wind down side by side instead of one after
        // another.
        for (auto &s : sessions_)
            s->requestEnd();
    }
    reap(true);
    VEXO_Device_Logout(config().uid.c_str());
    removeLoginCheck(config().index);
    started_ = false;
}

void Camera::dropSessions() {
    if (gen2_) {
        gen2_->dropCanals();
        return;
    }
    std::lock_guard<std::mutex> lock(sessionsMu_);
    // Dropped entries stay in the list until the accept loop reaps them.
    for (auto &s : sessions_)
        if (!s->finished())
            s->drop();
}

bool Camera::writeStats(std::ostream &out) {
    if (!gen2_)
        return false;
    gen2_->writeStats(out);
    return true;
}

int Camera::sessionCount() {
    if (gen2_)
        return gen2_->canalCount();
    std::lock_guard<std::mutex> lock(sessionsMu_);
    int n = 0;
    // Finished sessions may still be listed until the next reap.
    for (auto &s : sessions_)
        n += !s->finished();
    return n;
}

void Camera::reap(bool all) {
    // Destroying a session joins its thread, which can take a while, so the entries are moved here
    // and destroyed without holding up others that need sessionsMu_.
    std::list<std::unique_ptr<CamSession>> done;
    {
        std::lock_guard<std::mutex> lock(sessionsMu_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all || (*it)->finished()) {
                done.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    done.clear(); // joins outside the lock
}

void Camera::acceptLoop() {
    while (!ctx_.stopping) {
        int sid = -1;
        int r = VEXO_Accept_ByUID(config().uid.c_str(), &sid, 300, nullptr);
        // Runs after a timed-out accept too, so finished sessions go even when no client arrives.
        reap(false);
        if (r != 0 || sid < 0) {
            // A timeout has already waited; other failures may return at once and would make the
            // loop spin without the pause.
            if (r != VEXO_ER_TIMEOUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        st_VexoSessInfo info{};
        VEXO_Session_Check(sid, &info);
        const std::string peer = info.RemoteIP;
        std::lock_guard<std::mutex> lock(sessionsMu_);
        int waiting = 0;
        // Only sessions from this address still short of a login count: with three waiting the
        // fourth is closed, while logged-in ones do not use up the limit.
        for (auto &s : sessions_)
            waiting += s->awaitingLogin() && s->peer() == peer;
        if (waiting >= kMaxWaitingPerSource) {
            // One source cannot hold the camera's channels with idle sessions.
            VEXO_Session_Close(sid);
            ctx_.log->write(ctx_.uid(), "login-limit",
                            {JsonLog::num("sid", sid), JsonLog::str("peer", peer),
                             JsonLog::str("action", "refused: too many sessions await a login")});
            continue;
        }
        ctx_.log->write(ctx_.uid(), "session-accepted", {JsonLog::num("sid", sid)});
        auto s = std::make_unique<CamSession>(ctx_, sid, peer);
        s->start();
        sessions_.push_back(std::move(s));
    }
}

} // namespace camsim
