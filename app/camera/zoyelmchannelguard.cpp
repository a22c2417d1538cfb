/*
 * Counts the readers of a camera channel under one mutex and lets the owner wait until they are
 * gone. A guard starts closed, so acquire() fails until open(). Each successful acquire() needs
 * one release(), or close() waits forever.
 */
#include "zoyelmchannelguard.h"

#include "zoyelmrules.h"

#include <chrono>

bool ZoYELMChannelGuard::acquire() {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return false;
    ++users;
    return true;
}

void ZoYELMChannelGuard::release() {
    std::lock_guard<std::mutex> lock(mutex);
    // An unmatched release leaves the count at zero; below zero, the users == 0 test in close()
    // would fail.
    if (users > 0 && --users == 0)
        idle.notify_all();
}

void ZoYELMChannelGuard::close() {
    close(nullptr, 0);
}

void ZoYELMChannelGuard::close(const std::function<void()> &nudge, int everyMs) {
    ZoYELMRules::checkMayWait("closing a camera channel from a listener or a cancel");
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    const auto none = [this] { return users == 0; };
    if (!nudge || everyMs <= 0) {
        idle.wait(lock, none);
        return;
    }
    while (!idle.wait_for(lock, std::chrono::milliseconds(everyMs), none)) {
        // Unlocked so that readers can get through release() while nudge runs.
        lock.unlock();
        nudge();
        lock.lock();
    }
}

void ZoYELMChannelGuard::open() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = false;
}

bool ZoYELMChannelGuard::isClosed() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

int ZoYELMChannelGuard::readers() {
    std::lock_guard<std::mutex> lock(mutex);
    return users;
}
