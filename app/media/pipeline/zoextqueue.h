#pragma once

#include <mutex>

// Double-ended variant of ZoQueue: same ownership rules, elements can enter
// and leave at both ends.
struct ZoExtQueueNode {
    void *data = nullptr;
    ZoExtQueueNode *previous = nullptr;
    ZoExtQueueNode *next = nullptr;
};

class ZoExtQueue {
public:
    typedef void (*FreeFunction)(void *data);

    explicit ZoExtQueue(FreeFunction freeFunction);
    virtual ~ZoExtQueue();

    virtual void *front();
    virtual void *back();
    virtual void *popFront();
    virtual void *popBack();
    virtual void pushFront(void *data);
    virtual void pushBack(void *data);
    virtual void clear();
    virtual int size();
    virtual ZoExtQueueNode *head();
    virtual ZoExtQueueNode *tail();

private:
    ZoExtQueue(const ZoExtQueue &) = delete;
    ZoExtQueue &operator=(const ZoExtQueue &) = delete;
    void *unlink(ZoExtQueueNode *node);

    int count = 0;
    FreeFunction freeFunction;
    ZoExtQueueNode *first = nullptr;
    ZoExtQueueNode *last = nullptr;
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
