/*
 * Adds removal at the tail to ZoQueue and wraps the two-ended queue in a mutex. Each wrapper
 * method holds the lock for exactly one call, so a sequence such as size followed by popFront is
 * not atomic.
 */
#include "zoextqueue.h"

// An empty queue has no tail and gives null.
void *ZoExtQueue::popBack() {
    ZoQueueNode *node = tail();
    return node ? unlink(node) : nullptr;
}

MutexExtQueue::MutexExtQueue(ZoExtQueue::FreeFunction f)
    : mutex(new std::mutex), queue(new ZoExtQueue(f)) {}

MutexExtQueue::~MutexExtQueue() {
    delete mutex;
    delete queue;
}

// The element stays in the queue, so another thread may pop or clear it once the lock is gone.
void *MutexExtQueue::front() {
    std::lock_guard<std::mutex> l(*mutex);
    return queue->front();
}

void *MutexExtQueue::back() {
    std::lock_guard<std::mutex> l(*mutex);
    return queue->back();
}

void *MutexExtQueue::popFront() {
    std::lock_guard<std::mutex> l(*mutex);
    return queue->popFront();
}

void *MutexExtQueue::popBack() {
    std::lock_guard<std::mutex> l(*mutex);
    return queue->popBack();
}

void MutexExtQueue::pushFront(void *data) {
    std::lock_guard<std::mutex> l(*mutex);
    queue->pushFront(data);
}

void MutexExtQueue::pushBack(void *data) {
    std::lock_guard<std::mutex> l(*mutex);
    queue->pushBack(data);
}

void MutexExtQueue::clear() {
    std::lock_guard<std::mutex> l(*mutex);
    queue->clear();
}

int MutexExtQueue::size() {
    std::lock_guard<std::mutex> l(*mutex);
    return queue->size();
}
