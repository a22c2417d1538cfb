#pragma once
// A small camera inside the test process, on the session layer's device calls
// and the AV library's server calls: it logs in a UID, accepts sessions,
// answers the login and control messages, and records what it was sent.
// Behaviour switches let a test stall each connect phase or drop a session.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace online {

using Clock = std::chrono::steady_clock;

struct Received {
    int session; // 1 for the first session the camera accepted, 2 for the next...
    uint32_t type;
    int size;
    Clock::time_point at;
};

class TestCamera {
public:
    TestCamera(std::string uid, std::string password, std::string account = "admin");
    ~TestCamera();
    TestCamera(const TestCamera &) = delete;
    TestCamera &operator=(const TestCamera &) = delete;

    bool start();
    void stop();
    // Ends every open session from the camera's side.
    void drop();

    // Switches, read by the camera's threads.
    std::atomic<bool> acceptSessions{true}; // false: connects stall before the session is up
    std::atomic<bool> answerLogin{true};    // false: logins stall unanswered
    std::atomic<bool> acknowledge{true};    // false: after the login nothing is acknowledged
    std::atomic<uint32_t> deviceType{0};
    std::atomic<int> deviceTypeSize{4}; // bytes of the device-type reply
    // Extra answers: request type -> (reply type, payload).
    void setReply(uint32_t requestType, uint32_t replyType, std::vector<uint8_t> payload);
    // Called (on the session layer's thread) when a login arrives, before it is answered.
    void setLoginHook(std::function<void()> hook);

    const std::string &uid() const { return uid_; }
    const std::string &password() const { return password_; }

    std::vector<Received> received();
    int sessionsAccepted() const { return accepted_.load(); }
    int loginsAnswered() const { return logins_.load(); }
    // Sessions whose client went away (seen by the camera's receive call).
    int sessionsClosedByClient() const { return closedByClient_.load(); }
    int openSessions();

    // Waits until pred() holds or the time is up; pred is checked at least every 10 ms.
    static bool waitUntil(const std::function<bool()> &pred, int timeoutMs);

private:
    struct Session {
        int sid = -1;
        int number = 0;
        std::atomic<bool> dropRequested{false};
        std::atomic<bool> finished{false};
        std::thread thread;
    };
    void acceptLoop();
    void serve(Session *s);
    int login(Session *s);
    void answer(int avIndex, uint32_t type);
    static int authenticate(const char *account, const char *password);

    std::string uid_, password_, account_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    std::thread acceptThread_;
    std::mutex mu_;
    std::list<std::unique_ptr<Session>> sessions_;
    std::vector<Received> received_;
    std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>> replies_;
    std::function<void()> loginHook_;
    std::atomic<int> accepted_{0}, logins_{0}, closedByClient_{0};
};

} // namespace online
