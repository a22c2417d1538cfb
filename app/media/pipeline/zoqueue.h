#pragma once

// Plain linked FIFO of untyped pointers. It owns what it holds and releases
// discarded elements through the free function it was given; a popped
// element belongs to the caller. Not locked: use MutexQueue. The links run
// both ways so that ZoExtQueue is the same list with both ends open.
struct ZoQueueNode {
    void *data = nullptr;
    ZoQueueNode *previous = nullptr;
    ZoQueueNode *next = nullptr;
};

class ZoQueue {
public:
    typedef void (*FreeFunction)(void *data);

    explicit ZoQueue(FreeFunction freeFunction);
    virtual ~ZoQueue();

    virtual void *front();
    virtual void *back();
    virtual void *pop();
    virtual void push(void *data);
    virtual void clear();
    virtual int size();
    virtual ZoQueueNode *head();
    virtual ZoQueueNode *tail();

protected:
    void linkFront(void *data);
    void *unlink(ZoQueueNode *node);

private:
    ZoQueue(const ZoQueue &) = delete;
    ZoQueue &operator=(const ZoQueue &) = delete;

    int count = 0;
    FreeFunction freeFunction;
    ZoQueueNode *first = nullptr;
    ZoQueueNode *last = nullptr;
};
