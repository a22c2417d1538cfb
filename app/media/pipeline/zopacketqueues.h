#pragma once

#include <atomic>

class MutexQueue;
class ZoBasePlayerInputPacket;
class ZoThread;

// An input's two packet queues, video and audio, as its receive threads
// fill them and the decoder takes from them. The queues exist from create
// to destroy; every operation copes with their absence.
class ZoPacketQueues {
public:
    ZoPacketQueues() = default;
    ~ZoPacketQueues() { destroy(); }

    void create();
    // Deletes both queues with the packets still in them.
    void destroy();
    // type 1 video, 2 audio; null when the queues do not exist.
    MutexQueue *of(int type) const;
    // 0 with the oldest packet, or -1 with *out null.
    int pop(int type, ZoBasePlayerInputPacket **out);
    // Pushes a packet, or deletes it when the queues do not exist.
    void push(int type, ZoBasePlayerInputPacket *packet);
    // Empties both; true when they exist.
    bool clear();
    // The consumer's wait for a packet of one type (see the player stages).
    bool wait(int type, int msec, ZoThread *waiter, bool producing);
    void wake();

private:
    ZoPacketQueues(const ZoPacketQueues &) = delete;
    ZoPacketQueues &operator=(const ZoPacketQueues &) = delete;

    std::atomic<MutexQueue *> video{nullptr};
    std::atomic<MutexQueue *> audio{nullptr};
};
