/*
 * Each locked method takes the mutex for one ZoQueue call, and the changing ones then signal the
 * condition variable. The two waits sleep on that same mutex and variable, retesting size, stop
 * flag and wake counter after each signal. lock, unlock, head and tail are the manual route for
 * walking the nodes.
 */
#include "mutexqueue.h"

#include "zothread.h"

#include <chrono>

MutexQueue::MutexQueue(ZoQueue::FreeFunction f) : mutex(new std::mutex), queue(new ZoQueue(f)) {}

MutexQueue::~MutexQueue() {
    delete mutex;
    delete queue;
}

void *MutexQueue::front() {
    std::unique_lock<std::mutex> l(*mutex);
    return queue->front();
}

void *MutexQueue::back() {
    std::unique_lock<std::mutex> l(*mutex);
    return queue->back();
}

// Waiters are woken after the mutex is released, so that a woken thread
// does not at once block on the mutex its waker still holds.

void *MutexQueue::pop() {
    std::unique_lock<std::mutex> l(*mutex);
    void *data = queue->pop();
    l.unlock();
    // A pop that yields null made no room, so nobody is woken for it.
    if (data)
        changed.notify_all();
    return data;
}

void MutexQueue::push(void *data) {
    std::unique_lock<std::mutex> l(*mutex);
    queue->push(data);
    l.unlock();
    changed.notify_all();
}

void MutexQueue::clear() {
    std::unique_lock<std::mutex> l(*mutex);
    queue->clear();
    l.unlock();
    changed.notify_all();
}

int MutexQueue::size() {
    std::unique_lock<std::mutex> l(*mutex);
    return queue->size();
}

void MutexQueue::lock() {
    mutex->lock();
}

void MutexQueue::unlock() {
    mutex->unlock();
}

// Takes no lock: a walk over the nodes belongs between lock and unlock. Calling size or pop inside
// that span would deadlock, since std::mutex is not recursive.
ZoQueueNode *MutexQueue::head() {
    return queue->head();
}

ZoQueueNode *MutexQueue::tail() {
    return queue->tail();
}

bool MutexQueue::waitForData(int msec, ZoThread *waiter) {
    // The deadline is fixed once, so signals that leave the queue empty don't stretch the wait. A
    // msec of zero or less tests the queue without sleeping for long.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(msec > 0 ? msec : 0);
    std::unique_lock<std::mutex> l(*mutex);
    // Only a wakeAll after this snapshot ends the wait; an earlier one leaves no trace except
    // through the waiter's stop flag.
    const unsigned long seen = wakeups;
    while (queue->size() == 0 && seen == wakeups && !(waiter && waiter->isStopped())) {
        if (changed.wait_until(l, deadline) == std::cv_status::timeout)
            break;
    }
    return queue->size() > 0;
}

bool MutexQueue::waitForRoom(int maxSize, int msec, ZoThread *waiter) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(msec > 0 ? msec : 0);
    std::unique_lock<std::mutex> l(*mutex);
    const unsigned long seen = wakeups;
    // With maxSize 3, four elements wait and three pass, so a push after a true result can bring
    // the queue back to four.
    while (queue->size() > maxSize && seen == wakeups && !(waiter && waiter->isStopped())) {
        if (changed.wait_until(l, deadline) == std::cv_status::timeout)
            break;
    }
    return queue->size() <= maxSize;
}

void MutexQueue::wakeAll() {
    std::unique_lock<std::mutex> l(*mutex);
    ++wakeups;
    l.unlock();
    changed.notify_all();
}
