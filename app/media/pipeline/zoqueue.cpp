#include "zoqueue.h"

ZoQueue::ZoQueue(FreeFunction f) : freeFunction(f) {}

ZoQueue::~ZoQueue() {
    clear();
}

void *ZoQueue::front() {
    return first ? first->data : nullptr;
}

void *ZoQueue::back() {
    return last ? last->data : nullptr;
}

void *ZoQueue::pop() {
    ZoQueueNode *node = first;
    if (!node)
        return nullptr;
    first = node->next;
    if (!first)
        last = nullptr;
    --count;
    void *data = node->data;
    delete node;
    return data;
}

void ZoQueue::push(void *data) {
    ZoQueueNode *node = new ZoQueueNode;
    node->data = data;
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
    ++count;
}

void ZoQueue::clear() {
    while (first) {
        ZoQueueNode *node = first;
        first = node->next;
        --count;
        if (freeFunction)
            freeFunction(node->data);
        delete node;
    }
    last = nullptr;
    count = 0;
}

int ZoQueue::size() {
    return count;
}

ZoQueueNode *ZoQueue::head() {
    return first;
}

ZoQueueNode *ZoQueue::tail() {
    return last;
}
