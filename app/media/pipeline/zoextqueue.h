#pragma once

#include "zoqueue.h"

#include <mutex>

// ZoQueue with both ends open: same list, same ownership rules.
using ZoExtQueueNode = ZoQueueNode;

class ZoExtQueue : public ZoQueue {
public:
    explicit ZoExtQueue(FreeFunction freeFunction) : ZoQueue(freeFunction) {}

    void *popFront() { return pop(); }
    void *popBack();
    void pushFront(void *data) { linkFront(data); }
    void pushBack(void *data) { push(data); }
};

// ZoExtQueue with every operation under one mutex.
class MutexExtQueue {
public:
    explicit MutexExtQueue(ZoExtQueue::FreeFunction freeFunction);
    ~MutexExtQueue();

    void *front();
    void *back();
    void *popFront();
    void *popBack();
    void pushFront(void *data);
    void pushBack(void *data);
    void clear();
    int size();

private:
    MutexExtQueue(const MutexExtQueue &) = delete;
    MutexExtQueue &operator=(const MutexExtQueue &) = delete;

    std::mutex *mutex;
    ZoExtQueue *queue;
};
