/*
 * Passes PCM bytes from a writing thread to a reading device through a fixed circular buffer whose
 * head and count are guarded by one mutex. push copies what fits and returns at once; a caller
 * left with a remainder can block in waitForRoom until readData drains bytes, the time runs out or
 * the writer is cancelled. readData fills the whole request, padding with zeros, and adds up that
 * silence until the idle handler is due.
 */
#include "zopcmring.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

ZoPcmRing::ZoPcmRing(int cap) : bytes(size_t(std::max(cap, 1024))) {
    markRead();
}

int64_t ZoPcmRing::msecSinceRead() const {
    return nowMs() - lastRead.load();
}

void ZoPcmRing::markRead() {
    lastRead = nowMs();
}

qint64 ZoPcmRing::bytesAvailable() const {
    // Silence fills what is missing, so the device may always read.
    return qint64(bytes.size()) + QIODevice::bytesAvailable();
}

int ZoPcmRing::push(const char *data, int size) {
    std::unique_lock<std::mutex> l(mutex);
    const size_t n = std::min(size_t(size > 0 ? size : 0), bytes.size() - count);
    // In a ring of 1024 with head 1000 and count 20, writing starts at 1020: 10 bytes go in as a
    // piece of 4, then a piece of 6 from index 0.
    size_t tail = (head + count) % bytes.size();
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min(n - done, bytes.size() - tail);
        std::memcpy(&bytes[tail], data + done, piece);
        done += piece;
        tail = (tail + piece) % bytes.size();
    }
    count += n;
    return int(n);
}

void ZoPcmRing::waitForRoom(int msec, const std::atomic<bool> &cancel) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
    std::unique_lock<std::mutex> l(mutex);
    while (count == bytes.size() && !cancel.load()) {
        if (room.wait_until(l, deadline) == std::cv_status::timeout)
            break;
    }
}

// Set the cancel flag before calling this: a woken writer that finds the ring full and the flag
// clear goes back to sleep.
void ZoPcmRing::wakeWriters() {
    std::unique_lock<std::mutex> l(mutex);
    room.notify_all();
}

int ZoPcmRing::fill() const {
    std::unique_lock<std::mutex> l(mutex);
    return int(count);
}

qint64 ZoPcmRing::readData(char *data, qint64 maxSize) {
    if (maxSize <= 0)
        return 0;
    markRead();
    std::unique_lock<std::mutex> l(mutex);
    const size_t want = size_t(maxSize);
    const size_t n = std::min(want, count);
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min(n - done, bytes.size() - head);
        std::memcpy(data + done, &bytes[head], piece);
        done += piece;
        head = (head + piece) % bytes.size();
    }
    count -= n;
    if (n) {
        room.notify_all();
        silent = 0;
        idleReported = false;
    } else {
        // Only a read that found no bytes counts as silence; a partly padded one resets the count
        // above.
        silent += want;
    }
    std::memset(data + n, 0, want - n);
    const bool idle = onIdle && !idleReported && idleBytes && silent >= idleBytes;
    if (idle)
        idleReported = true;
    // Unlocked first, because the handler runs on this thread and would deadlock in a method that
    // takes the mutex, such as fill.
    l.unlock();
    if (idle)
        onIdle();
    return qint64(want);
}

void ZoPcmRing::setIdleHandler(int bytesOfSilence, std::function<void()> handler) {
    std::unique_lock<std::mutex> l(mutex);
    idleBytes = size_t(bytesOfSilence > 0 ? bytesOfSilence : 0);
    onIdle = std::move(handler);
}

qint64 ZoPcmRing::writeData(const char *, qint64) {
    return -1;
}
