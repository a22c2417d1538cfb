/*
 * Guards a ZoQueue with one mutex and lets threads sleep until its content changes. Adding,
 * removing and clearing signal one shared condition, so threads waiting for data and threads
 * waiting for room both wake and recheck their own test. head() and tail() take no lock themselves
 * and belong between lock() and unlock().
 */
#include "mutexqueue.h"

#include "zothread.h"

#include <QDeadlineTimer>

MutexQueue::MutexQueue(ZoQueue::FreeFunction f) : mutex(new QMutex), queue(new ZoQueue(f)) {}

MutexQueue::~MutexQueue() {
    delete mutex;
    delete queue;
}

void *MutexQueue::front() {
    QMutexLocker l(mutex);
    return queue->front();
}

void *MutexQueue::back() {
    QMutexLocker l(mutex);
    return queue->back();
}

void *MutexQueue::pop() {
    QMutexLocker l(mutex);
    void *data = queue->pop();
    if (data)
        changed.wakeAll();
    return data;
}

void MutexQueue::push(void *data) {
    QMutexLocker l(mutex);
    queue->push(data);
    changed.wakeAll();
}

void MutexQueue::clear() {
    QMutexLocker l(mutex);
    queue->clear();
    changed.wakeAll();
}

int MutexQueue::size() {
    QMutexLocker l(mutex);
    return queue->size();
}

// The mutex is not recursive: calling front(), pop() or another locking method before unlock()
// would deadlock.
void MutexQueue::lock() {
    mutex->lock();
}

void MutexQueue::unlock() {
    mutex->unlock();
}

ZoQueueNode *MutexQueue::head() {
    return queue->head();
}

ZoQueueNode *MutexQueue::tail() {
    return queue->tail();
}

bool MutexQueue::waitForData(int msec, ZoThread *waiter) {
    // A negative wait becomes 0, since QDeadlineTimer takes -1 as forever. One deadline spans all
    // rounds, so early wakeups do not extend it.
    QDeadlineTimer deadline(msec > 0 ? msec : 0);
    QMutexLocker l(mutex);
    const unsigned long seen = wakeups;
    while (queue->size() == 0 && seen == wakeups && !(waiter && waiter->isStopped())) {
        if (!changed.wait(mutex, deadline))
            break;
    }
    return queue->size() > 0;
}

bool MutexQueue::waitForRoom(int maxSize, int msec, ZoThread *waiter) {
    QDeadlineTimer deadline(msec > 0 ? msec : 0);
    QMutexLocker l(mutex);
    const unsigned long seen = wakeups;
    // With maxSize 90, a queue of 90 counts as room and 91 waits.
    while (queue->size() > maxSize && seen == wakeups && !(waiter && waiter->isStopped())) {
        if (!changed.wait(mutex, deadline))
            break;
    }
    return queue->size() <= maxSize;
}

void MutexQueue::wakeAll() {
    QMutexLocker l(mutex);
    // Waiters compare this count with the one they saw on entry; without the change they would go
    // back to sleep.
    ++wakeups;
    changed.wakeAll();
}
