#pragma once

#include "zoqueue.h"

#include <condition_variable>
#include <mutex>

class ZoThread;

// A ZoQueue behind one mutex. Besides the locked operations it lets a
// worker sleep until the queue changes: every push, pop and clear wakes the
// waiters, and wakeAll wakes them after a stop, so a consumer or producer
// with nothing to do blocks instead of polling.
class MutexQueue {
public:
    explicit MutexQueue(ZoQueue::FreeFunction freeFunction);
    virtual ~MutexQueue();

    virtual void *front();
    virtual void *back();
    virtual void *pop();
    virtual void push(void *data);
    virtual void clear();
    virtual int size();

    void lock();
    void unlock();
    ZoQueueNode *head();
    ZoQueueNode *tail();

    // Waits up to msec until the queue holds an element or the waiter thread
    // is stopped (checked under the lock, so a stop followed by wakeAll is
    // never missed). Returns true when an element is there.
    bool waitForData(int msec, ZoThread *waiter);
    // Waits up to msec until the queue holds at most maxSize elements or the
    // waiter is stopped. Returns true when there is room.
    bool waitForRoom(int maxSize, int msec, ZoThread *waiter);
    // Wakes every waiter at once (after a stop, or when the producer ended).
    void wakeAll();

private:
    MutexQueue(const MutexQueue &) = delete;
    MutexQueue &operator=(const MutexQueue &) = delete;

    // Standard primitives, so that the thread checker sees every hand-over.
    std::mutex *mutex;
    ZoQueue *queue;
    std::condition_variable changed;
    unsigned long wakeups = 0;
};
