/*
 * Exercises the pointer queues: ZoQueue, the double-ended ZoExtQueue, and their locked forms
 * MutexQueue and MutexExtQueue. Elements are addresses of static strings, so results are compared
 * by identity, and recordFree logs what a queue releases instead of freeing it. The waiting tests
 * run a consumer on a SleepyThread and use the main thread as producer or waker. A null from pop
 * means empty, which is why no test stores a null element.
 */
#include "mutexqueue.h"
#include "zoextqueue.h"
#include "zothread.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by the tests that pass recordFree, so they clear it before they use a queue.
std::vector<std::string> freed;
void recordFree(void *data) {
    freed.push_back(static_cast<const char *>(data));
}

// Static storage, so a queue with a free function must be given recordFree and not a real
// deallocator.
char a[] = "a", b[] = "b", c[] = "c";

TEST(MediaZoQueueTest, FifoOrderAndEnds) {
    ZoQueue q(nullptr);
    EXPECT_EQ(q.pop(), nullptr);
    EXPECT_EQ(q.size(), 0);
    q.push(a);
    q.push(b);
    q.push(c);
    EXPECT_EQ(q.front(), a);
    EXPECT_EQ(q.back(), c);
    EXPECT_EQ(q.size(), 3);
    // With three elements the node two steps from the head must be the tail, which checks the
    // links as well as the end pointers.
    EXPECT_EQ(q.head()->next->next, q.tail());
    EXPECT_EQ(q.pop(), a);
    EXPECT_EQ(q.pop(), b);
    EXPECT_EQ(q.pop(), c);
    EXPECT_EQ(q.pop(), nullptr);
    // Taking the last element must reset the tail too. A stale tail would make the next push link
    // to a node that is gone, which the push of b below would reveal.
    EXPECT_EQ(q.back(), nullptr);
    EXPECT_EQ(q.head(), nullptr);
    EXPECT_EQ(q.tail(), nullptr);
    q.push(b);
    EXPECT_EQ(q.front(), b);
    EXPECT_EQ(q.back(), b);
}

TEST(MediaZoQueueTest, ClearFreesRemainingInOrderOnly) {
    freed.clear();
    {
        ZoQueue q(recordFree);
        q.push(a);
        q.push(b);
        q.push(c);
        EXPECT_EQ(q.pop(), a);
        q.clear();
        // The popped a is missing from the list: pop hands the element to the caller, and the
        // queue frees only what it still holds.
        EXPECT_EQ(freed, (std::vector<std::string>{"b", "c"}));
        EXPECT_EQ(q.size(), 0);
        EXPECT_EQ(q.head(), nullptr);
        q.push(a);
    }
    // The destructor clears too.
    EXPECT_EQ(freed, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(MediaZoQueueTest, NullFreeFunctionDiscards) {
    ZoQueue q(nullptr);
    q.push(a);
    q.clear();
    EXPECT_EQ(q.size(), 0);
}

TEST(MediaMutexQueueTest, DeleteFreesElements) {
    freed.clear();
    MutexQueue *q = new MutexQueue(recordFree);
    q->push(a);
    q->push(b);
    EXPECT_EQ(q->size(), 2);
    EXPECT_EQ(q->front(), a);
    EXPECT_EQ(q->back(), b);
    delete q;
    EXPECT_EQ(freed, (std::vector<std::string>{"a", "b"}));
}

TEST(MediaMutexQueueTest, WalkUnderLock) {
    MutexQueue q(nullptr);
    q.push(a);
    q.push(b);
    // The nodes are followed by hand, so the lock is held from head to the last read of tail;
    // another thread's pop could otherwise remove a node in mid-walk.
    q.lock();
    int n = 0;
    for (ZoQueueNode *node = q.head(); node; node = node->next)
        ++n;
    EXPECT_EQ(q.tail()->data, b);
    q.unlock();
    EXPECT_EQ(n, 2);
}

// Runs whatever body holds on the new thread. It must be set before start, because an empty
// std::function throws when called.
class SleepyThread : public ZoThread {
public:
    std::function<void(ZoThread *)> body;

protected:
    void run() override { body(this); }
};

// A waiting consumer is woken by a push, by room made, and by a stop, each
// well before its timeout.
TEST(MediaMutexQueueTest, WaitersWakeOnPushPopAndStop) {
    struct Case {
        const char *name;
        // Elements pushed before the waiter starts. The pop case needs one, since waitForRoom(0)
        // would find room at once in an empty queue.
        int preload;
        std::function<void(MutexQueue &, ZoThread &)> wake;
        bool room; // waitForRoom(0) instead of waitForData
    };
    const std::vector<Case> cases = {
        {"push", 0, [](MutexQueue &q, ZoThread &) { q.push(a); }, false},
        {"pop", 1, [](MutexQueue &q, ZoThread &) { q.pop(); }, true},
        {"stop", 0,
         [](MutexQueue &q, ZoThread &t) {
             t.stop();
             q.wakeAll();
         },
         false},
        // A wake is for those waiting: one that comes before the waiter
        // is inside its wait is not kept, so it repeats until the waiter left.
        {"wakeAll", 0,
         [](MutexQueue &q, ZoThread &t) {
             do
                 q.wakeAll();
             while (!t.wait(5));
         },
         false},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        MutexQueue q(nullptr);
        for (int i = 0; i < cs.preload; ++i)
            q.push(b);
        // Stays -1 until the wait has returned, so the check for at least 0 shows that the body
        // ran to its end.
        std::atomic<qint64> waited{-1};
        SleepyThread t;
        std::atomic<bool> entered{false};
        // The body captures locals by reference, so the thread must be joined before this loop
        // turn ends.
        t.body = [&](ZoThread *self) {
            QElapsedTimer timer;
            timer.start();
            entered = true;
            if (cs.room)
                q.waitForRoom(0, 5000, self);
            else
                q.waitForData(5000, self);
            waited = timer.elapsed();
        };
        t.start();
        // The flag is raised just before the wait begins, so the sleep after this loop gives the
        // thread time to get inside it.
        while (!entered)
            std::this_thread::yield();
        QThread::msleep(20);
        cs.wake(q, t);
        t.join();
        EXPECT_GE(waited.load(), 0);
        // Far below the 5000 ms timeout, so a wait that merely ran out cannot pass.
        EXPECT_LT(waited.load(), 1000);
    }
}

TEST(MediaMutexQueueTest, WaitTimesOutWithoutWork) {
    MutexQueue q(nullptr);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(q.waitForData(30, nullptr));
    // Allows 5 ms less than the 30 ms asked for, to absorb timer granularity.
    EXPECT_GE(timer.elapsed(), 25);
    q.push(a);
    EXPECT_TRUE(q.waitForData(1000, nullptr));
    // Room for a limit of 1 means at most one element is queued, so the single a does not block.
    EXPECT_TRUE(q.waitForRoom(1, 1000, nullptr));
    q.pop();
}

TEST(MediaMutexQueueTest, ProducerConsumerKeepsEveryElement) {
    MutexQueue q(nullptr);
    const int n = 20000;
    std::vector<intptr_t> got;
    SleepyThread consumer;
    consumer.body = [&](ZoThread *self) {
        // An empty queue leads to a wait of at most 100 ms and another pop, so a missed wake
        // delays the loop but cannot hang it.
        while (int(got.size()) < n) {
            void *d = q.pop();
            if (d)
                got.push_back(reinterpret_cast<intptr_t>(d));
            else
                q.waitForData(100, self);
        }
    };
    consumer.start();
    // Counts from 1 because 0 would become a null pointer, which the consumer takes for an empty
    // queue.
    for (intptr_t i = 1; i <= n; ++i) {
        // The result is ignored, so after a 100 ms timeout the push happens anyway; 64 is a
        // throttle, not a hard bound.
        q.waitForRoom(64, 100, nullptr);
        q.push(reinterpret_cast<void *>(i));
    }
    consumer.join();
    ASSERT_EQ(int(got.size()), n);
    // Position i must hold i + 1, which catches lost, doubled and swapped elements alike. Reading
    // got without a lock is fine after the join.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(got[size_t(i)], i + 1);
}

TEST(MediaZoExtQueueTest, BothEnds) {
    ZoExtQueue q(nullptr);
    q.pushBack(a);
    q.pushBack(b);
    q.pushFront(c);
    EXPECT_EQ(q.size(), 3);
    EXPECT_EQ(q.front(), c);
    EXPECT_EQ(q.back(), b);
    // Going forward and back must return to the same node, so both link directions are checked at
    // each end.
    EXPECT_EQ(q.head()->next->previous, q.head());
    EXPECT_EQ(q.tail()->previous->next, q.tail());
    EXPECT_EQ(q.popFront(), c);
    EXPECT_EQ(q.popFront(), a);
    EXPECT_EQ(q.popFront(), b);
    EXPECT_EQ(q.popFront(), nullptr);

    q.pushBack(a);
    q.pushBack(b);
    q.pushFront(c);
    // The queue reads c, a, b from the front, so taking from the back gives b, a, c.
    EXPECT_EQ(q.popBack(), b);
    EXPECT_EQ(q.popBack(), a);
    EXPECT_EQ(q.popBack(), c);
    EXPECT_EQ(q.popBack(), nullptr);
}

TEST(MediaZoExtQueueTest, PopBackOfOnlyElementEmptiesBothEnds) {
    ZoExtQueue q(nullptr);
    q.pushFront(a);
    // The only node is both head and tail, so removing it from the back must reset the front as
    // well.
    EXPECT_EQ(q.popBack(), a);
    EXPECT_EQ(q.head(), nullptr);
    EXPECT_EQ(q.tail(), nullptr);
    EXPECT_EQ(q.front(), nullptr);
    EXPECT_EQ(q.size(), 0);
    q.pushBack(b);
    EXPECT_EQ(q.front(), b);
    EXPECT_EQ(q.back(), b);
}

TEST(MediaZoExtQueueTest, ClearAndLockedWrapper) {
    freed.clear();
    {
        MutexExtQueue q(recordFree);
        q.pushBack(a);
        q.pushFront(b);
        q.pushBack(c);
        EXPECT_EQ(q.size(), 3);
        EXPECT_EQ(q.front(), b);
        EXPECT_EQ(q.back(), c);
        EXPECT_EQ(q.popBack(), c);
        q.clear();
        EXPECT_EQ(q.size(), 0);
        // Clearing goes from front to back: b was pushed in front of a, and c had already been
        // handed out by popBack.
        EXPECT_EQ(freed, (std::vector<std::string>{"b", "a"}));
        q.pushBack(c);
        EXPECT_EQ(q.popFront(), c);
        q.pushFront(a);
    }
    EXPECT_EQ(freed, (std::vector<std::string>{"b", "a", "a"}));
}

} // namespace
