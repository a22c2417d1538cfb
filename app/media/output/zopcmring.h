#pragma once

#include <QIODevice>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Byte ring between the thread that decodes audio and the sound device,
// which pulls from it on its own thread. An empty ring reads as silence so
// that the device never stalls.
class ZoPcmRing : public QIODevice {
    Q_OBJECT
public:
    explicit ZoPcmRing(int capacity);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

    // Copies as much as fits; returns the bytes taken.
    int push(const char *data, int size);
    // Waits up to msec for room, or until cancel becomes true.
    void waitForRoom(int msec, const std::atomic<bool> &cancel);
    void wakeWriters();
    int fill() const;
    int capacity() const { return int(bytes.size()); }
    // Called on the reading thread once the device has read idleBytes of
    // silence in a row; armed again by the next real byte.
    void setIdleHandler(int idleBytes, std::function<void()> handler);
    // Time since the device last read, or since markRead.
    int64_t msecSinceRead() const;
    void markRead();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    mutable std::mutex mutex;
    std::condition_variable room;
    std::vector<char> bytes;
    size_t head = 0; // next byte to read
    size_t count = 0;
    size_t silent = 0;
    size_t idleBytes = 0;
    bool idleReported = false;
    std::function<void()> onIdle;
    std::atomic<int64_t> lastRead{0}; // steady clock, ms
};
