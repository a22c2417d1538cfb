/*
 * Keeps untyped pointers in a doubly linked list: push appends at the tail, pop unlinks the head,
 * and linkFront adds at the head. Linking and unlinking keep first, last and count in step, and
 * both ends are null exactly when the list is empty.
 */
#include "zoqueue.h"

ZoQueue::ZoQueue(FreeFunction f) : freeFunction(f) {}

ZoQueue::~ZoQueue() {
    // Inside a destructor this resolves to this class's own clear, never to an override.
    clear();
}

void *ZoQueue::front() {
    return first ? first->data : nullptr;
}

void *ZoQueue::back() {
    return last ? last->data : nullptr;
}

// The node must belong to this list. A missing neighbour means the node was an end, so that end
// moves instead; removing the sole node leaves both null.
void *ZoQueue::unlink(ZoQueueNode *node) {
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

void *ZoQueue::pop() {
    return first ? unlink(first) : nullptr;
}

void ZoQueue::push(void *data) {
    ZoQueueNode *node = new ZoQueueNode;
    node->data = data;
    node->previous = last;
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
    ++count;
}

void ZoQueue::linkFront(void *data) {
    ZoQueueNode *node = new ZoQueueNode;
    node->data = data;
    node->next = first;
    if (first)
        first->previous = node;
    else
        last = node;
    first = node;
    ++count;
}

void ZoQueue::clear() {
    ZoQueueNode *node = first;
    while (node) {
        // Read before the node is deleted.
        ZoQueueNode *next = node->next;
        if (freeFunction)
            freeFunction(node->data);
        delete node;
        node = next;
    }
    first = last = nullptr;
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
