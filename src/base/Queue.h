#pragma once

#include <mutex>
#include <vector>

// A line of waiting ids in arrival order, entry 0 at the head. One queue
// limits how many sessions are open at once; the writer queues derive from
// it. Ids are chosen by the caller (connection or job numbers). Every
// operation takes the queue's own lock, never held while anybody waits.
class Queue {
public:
    static constexpr int capacity = 1000;
    // The rank reported for an id that is not queued.
    static constexpr int notQueued = 1000;

    Queue() = default;
    virtual ~Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends id; throws "too many users at the same time" when full.
    virtual void add(int id);
    // Index of the first entry equal to id (0 = head), notQueued if absent.
    virtual int getRank(int id);
    // Removes the first entry equal to id, keeping the others' order.
    virtual void remove(int id);

    int size();
    // A copy of the waiting ids, head first.
    std::vector<int> ids();

protected:
    std::mutex lock;
    int entries[capacity] = {};
    int count = 0;
};
