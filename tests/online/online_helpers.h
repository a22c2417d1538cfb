#pragma once

#include "online_env.h"
#include "testcamera.h"
#include "test_limits.h"
#include "zoyelmdevice.h"

#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace online {

inline std::unique_ptr<ZoYELMDevice> deviceFor(const TestCamera &camera) {
    auto d = std::make_unique<ZoYELMDevice>();
    d->setUid(QString::fromStdString(camera.uid()));
    d->setPassword(QString::fromStdString(camera.password()));
    return d;
}

// Statuses given to a camera's connect callback.
struct ConnectLog {
    std::mutex mu;
    std::vector<int> statuses;
    static void callback(void *context, int status) {
        auto *self = static_cast<ConnectLog *>(context);
        std::lock_guard<std::mutex> lock(self->mu);
        self->statuses.push_back(status);
    }
    std::vector<int> get() {
        std::lock_guard<std::mutex> lock(mu);
        return statuses;
    }
};

inline long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Types the camera received in its session number n, in order.
inline std::vector<uint32_t> typesOfSession(TestCamera &camera, int n) {
    std::vector<uint32_t> out;
    for (const Received &r : camera.received())
        if (r.session == n)
            out.push_back(r.type);
    return out;
}

// A connect phase a camera can hold an attempt in.
struct StallCase {
    const char *name;
    bool accept;      // false: the session never comes up
    bool answerLogin; // false: the login is never answered
};

inline void PrintTo(const StallCase &c, std::ostream *out) {
    *out << c.name;
}

inline std::string stallName(const ::testing::TestParamInfo<StallCase> &info) {
    return info.param.name;
}

// A started camera that stalls connects as c says.
inline std::unique_ptr<TestCamera> stallingCamera(const StallCase &c) {
    auto camera = std::make_unique<TestCamera>(nextUid(), "pw");
    camera->acceptSessions = c.accept;
    camera->answerLogin = c.answerLogin;
    EXPECT_TRUE(camera->start());
    return camera;
}

} // namespace online
