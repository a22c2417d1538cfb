/*
 * Routes packets by type to one of two MutexQueues held in atomic pointers. A packet belongs to
 * its queue after push and to the caller after pop, and is deleted when there is no place for it.
 */
#include "zopacketqueues.h"

#include "mutexqueue.h"
#include "zoplayerstages.h"

void ZoPacketQueues::create() {
    destroy();
    video = new MutexQueue(freeInputPacket);
    audio = new MutexQueue(freeInputPacket);
}

void ZoPacketQueues::destroy() {
    // The pointer turns null before the delete, so later calls see no queue. A thread already
    // inside a queue is not waited for and must have finished before this.
    delete audio.exchange(nullptr);
    delete video.exchange(nullptr);
}

MutexQueue *ZoPacketQueues::of(int type) const {
    // Any type other than Audio selects the video queue.
    return type == ZoBasePlayerInputPacket::Audio ? audio.load() : video.load();
}

int ZoPacketQueues::pop(int type, ZoBasePlayerInputPacket **out) {
    MutexQueue *q = of(type);
    ZoBasePlayerInputPacket *p = q ? static_cast<ZoBasePlayerInputPacket *>(q->pop()) : nullptr;
    // With no place to put it, the popped packet is deleted, yet the result is still 0.
    if (out)
        *out = p;
    else
        delete p;
    return p ? 0 : -1;
}

void ZoPacketQueues::push(int type, ZoBasePlayerInputPacket *packet) {
    if (MutexQueue *q = of(type))
        q->push(packet);
    else
        delete packet;
}

bool ZoPacketQueues::clear() {
    MutexQueue *v = video.load(), *a = audio.load();
    if (v)
        v->clear();
    if (a)
        a->clear();
    return v || a;
}

bool ZoPacketQueues::wait(int type, int msec, ZoThread *waiter, bool producing) {
    MutexQueue *q = of(type);
    // Nothing will signal a missing queue or an ended producer, so a short sleep keeps the
    // caller's loop from spinning. False here does not mean empty: packets left over still come
    // out through pop.
    if (!q || !producing) {
        zoSleepPollPeriod(waiter);
        return false;
    }
    return q->waitForData(msec, waiter);
}

void ZoPacketQueues::wake() {
    if (MutexQueue *q = video.load())
        q->wakeAll();
    if (MutexQueue *q = audio.load())
        q->wakeAll();
}
