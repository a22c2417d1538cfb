#include "zoextqueue.h"

ZoExtQueue::ZoExtQueue(FreeFunction f) : freeFunction(f) {}

ZoExtQueue::~ZoExtQueue() {
    clear();
}

void *ZoExtQueue::front() {
    return first ? first->data : nullptr;
}

void *ZoExtQueue::back() {
    return last ? last->data : nullptr;
}

void *ZoExtQueue::unlink(ZoExtQueueNode *node) {
    if (node->previous)
        node->previous->next = node->next;
    else
        first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        last = node->previous;
    --count;
    void *data = node->data;
    delete node;
    return data;
}

void *ZoExtQueue::popFront() {
    return first ? unlink(first) : nullptr;
}

void *ZoExtQueue::popBack() {
    return last ? unlink(last) : nullptr;
}

void ZoExtQueue::pushFront(void *data) {
    ZoExtQueueNode *node = new ZoExtQueueNode;
    node->data = data;
    node->next = first;
    if (first)
        first->previous = node;
    else
        last = node;
    first = node;
    ++count;
}

void ZoExtQueue::pushBack(void *data) {
    ZoExtQueueNode *node = new ZoExtQueueNode;
    node->data = data;
    node->previous = last;
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
    ++count;
}

void ZoExtQueue::clear() {
    ZoExtQueueNode *node = first;
    while (node) {
        ZoExtQueueNode *next = node->next;
        if (freeFunction)
            freeFunction(node->data);
        delete node;
        node = next;
    }
    first = last = nullptr;
    count = 0;
}

int ZoExtQueue::size() {
    return count;
}

ZoExtQueueNode *ZoExtQueue::head() {
    return first;
}

ZoExtQueueNode *ZoExtQueue::tail() {
    return last;
}

MutexExtQueue::MutexExtQueue(ZoExtQueue::FreeFunction f)
    : mutex(new std::mutex), queue(new ZoExtQueue(f)) {}

MutexExtQueue::~MutexExtQueue() {
    delete mutex;
    delete queue;
}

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
