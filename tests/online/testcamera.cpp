/*
 * Plays the camera's side of a connection with real threads. One thread accepts sessions and gives
 * each its own thread, which waits out a stalled login, starts the AV server, then records and
 * answers control messages until a stop, a drop or the client's leaving. mu_ guards the session
 * list, the records, the replies and the hook; the switches and counters are atomics. Started
 * cameras are also listed under authMu, because the login check gets no object pointer. A stop
 * joins the accept thread first, then the session threads.
 */
#include "testcamera.h"

#include "morvik.h"
#include "vexolink.h"

#include <algorithm>
#include <cstring>

namespace online {

namespace {

constexpr uint32_t kDeviceTypeReq = 0x0680;
constexpr uint32_t kDeviceTypeResp = 0x0681;
// Also bounds how long a session in its receive call takes to notice a stop or a drop.
constexpr int kPollMs = 100;

// The login check of the server calls is a plain function: the camera that
// is logging a client in is found by its credentials.
std::mutex authMu;
// Holds plain pointers, entered by start() and removed by stop(), so a listed camera is still
// alive.
std::vector<TestCamera *> authCameras;

} // namespace

TestCamera::TestCamera(std::string uid, std::string password, std::string account)
    : uid_(std::move(uid)), password_(std::move(password)), account_(std::move(account)) {}

// The threads use this object, so they must be joined before its members go.
TestCamera::~TestCamera() {
    stop();
}

// Tries the login up to 20 times, 100 ms apart, and returns false if none succeeds. The camera is
// listed before the accept thread starts, since a client may log in at once and authenticate()
// must find it.
bool TestCamera::start() {
    int r = -1;
    for (int attempt = 0; attempt < 20 && r != 0; ++attempt) {
        r = VEXO_Device_Login(uid_.c_str(), nullptr, nullptr);
        if (r != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (r != 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(authMu);
        authCameras.push_back(this);
    }
    started_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Does nothing unless started. Joining the accept thread first means no session can be added
// afterwards. The list is then moved out under the lock and joined without it, because a session
// thread takes mu_ to record a message and would otherwise deadlock with this one. The camera
// leaves authCameras last, when none of its threads can be in a login.
void TestCamera::stop() {
    if (!started_)
        return;
    stopping_ = true;
    acceptThread_.join();
    std::list<std::unique_ptr<Session>> all;
    {
        std::lock_guard<std::mutex> lock(mu_);
        all.swap(sessions_);
    }
    for (auto &s : all)
        s->thread.join();
    VEXO_Device_Logout(uid_.c_str());
    {
        std::lock_guard<std::mutex> lock(authMu);
        authCameras.erase(std::remove(authCameras.begin(), authCameras.end(), this),
                          authCameras.end());
    }
    started_ = false;
}

// Only sets flags and returns; each session's own thread closes it shortly after, at its next look
// at the flag.
void TestCamera::drop() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto &s : sessions_)
        s->dropRequested = true;
}

// Ended sessions stay in the list until the next accept or a stop, so the list's size would count
// too many.
int TestCamera::openSessions() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (auto &s : sessions_)
        n += s->finished ? 0 : 1;
    return n;
}

void TestCamera::setReply(uint32_t requestType, uint32_t replyType, std::vector<uint8_t> payload) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[requestType] = {replyType, std::move(payload)};
}

void TestCamera::setLoginHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    loginHook_ = std::move(hook);
}

std::vector<Received> TestCamera::received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0, and it gets a last test after the sleep that crosses the deadline.
bool TestCamera::waitUntil(const std::function<bool()> &pred, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TestCamera::acceptLoop() {
    while (!stopping_) {
        if (!acceptSessions) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        int sid = -1;
        const int r = VEXO_Accept_ByUID(uid_.c_str(), &sid, 100, nullptr);
        // A call that brought no session leads back to the loop's test of stopping_.
        if (r != 0 || sid < 0)
            continue;
        auto s = std::make_unique<Session>();
        s->sid = sid;
        // Counts from 1. The counter rises before the session is listed, so sessionsAccepted() may
        // briefly run ahead of openSessions().
        s->number = ++accepted_;
        Session *raw = s.get();
        std::lock_guard<std::mutex> lock(mu_);
        // Sessions that have ended are joined as new ones come.
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // Joining with mu_ held cannot deadlock: finished is the last thing serve() sets,
            // after its last use of the lock.
            if ((*it)->finished) {
                (*it)->thread.join();
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
        sessions_.push_back(std::move(s));
        // The raw pointer stays valid because the list owns the session through a unique_ptr. The
        // thread is assigned under the lock, so whoever walks the list sees a complete entry.
        raw->thread = std::thread([this, raw] { serve(raw); });
    }
}

// Finds the camera by account and password; if two listed cameras share both, the one started last
// is taken. Returns 1 to let the client in, 0 to refuse.
int TestCamera::authenticate(const char *account, const char *password) {
    TestCamera *camera = nullptr;
    {
        std::lock_guard<std::mutex> lock(authMu);
        for (TestCamera *c : authCameras)
            if (c->account_ == account && c->password_ == password)
                camera = c;
    }
    if (!camera)
        return 0;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(camera->mu_);
        hook = camera->loginHook_;
    }
    // Runs on a copy with no lock held, so a hook may block or call the camera's own methods.
    if (hook)
        hook();
    return 1;
}

int TestCamera::login(Session *s) {
    // Holds the login back while answerLogin is false, and gives up when the session dies, so a
    // client that leaves does not keep this thread waiting.
    while (!answerLogin && !stopping_ && !s->dropRequested) {
        if (VEXO_Check_Session_Status(s->sid) < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (stopping_ || s->dropRequested)
        return -1;
    const int idx = avServStart2(s->sid, authenticate, 10, 0, 0);
    if (idx >= 0)
        ++logins_;
    return idx;
}

void TestCamera::answer(int avIndex, uint32_t type) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    if (type == kDeviceTypeReq) {
        const uint32_t v = deviceType.load();
        // Lowest byte first: 0x01020304 is sent as 04 03 02 01. The size is clamped to 0..4, so a
        // test can send a shortened reply; size 2 sends 04 03.
        std::vector<uint8_t> b = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        b.resize(size_t(std::max(0, std::min(4, deviceTypeSize.load()))));
        out.emplace_back(kDeviceTypeResp, b);
    }
    {
        // Replies are collected under the lock and sent after it. A type with both a built-in and
        // a set reply gets both, the built-in one first.
        std::lock_guard<std::mutex> lock(mu_);
        auto it = replies_.find(type);
        if (it != replies_.end())
            out.push_back(it->second);
    }
    for (auto &r : out)
        avSendIOCtrl(avIndex, r.first, r.second.data(), uint32_t(r.second.size()));
}

void TestCamera::serve(Session *s) {
    int idx = login(s);
    bool clientGone = false;
    if (idx >= 0) {
        uint8_t buf[1100];
        while (!stopping_ && !s->dropRequested) {
            if (!acknowledge) {
                // Without its channel record the camera acknowledges nothing,
                // while the session itself stays up.
                avServStop(idx);
                idx = -1;
                while (!stopping_ && !s->dropRequested && VEXO_Check_Session_Status(s->sid) >= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                clientGone = VEXO_Check_Session_Status(s->sid) < 0;
                break;
            }
            uint32_t type = 0;
            const int n = avRecvIOCtrl(idx, &type, buf, sizeof buf, kPollMs);
            // Nothing arrived within the poll: go round and look at the switches again.
            if (n == AV_ER_TIMEOUT || n == AV_ER_DATA_NOREADY)
                continue;
            if (n < 0) {
                clientGone = true;
                break;
            }
            {
                // Recorded before it is answered, so once the client has the reply, received()
                // already lists the request.
                std::lock_guard<std::mutex> lock(mu_);
                received_.push_back({s->number, type, n, Clock::now()});
            }
            answer(idx, type);
        }
        if (idx >= 0)
            avServStop(idx);
    } else {
        // A login that failed through a stop or a drop is not counted as the client's leaving
        // unless the session is down as well.
        clientGone = VEXO_Check_Session_Status(s->sid) < 0;
    }
    if (clientGone)
        ++closedByClient_;
    VEXO_Session_Close(s->sid);
    // Must stay last: from here on the accept thread may join this thread and free the session.
    s->finished = true;
}

} // namespace online
