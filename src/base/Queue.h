#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/WakeFd.h"

// A line of waiting ids in arrival order, entry 0 at the head. One queue
// limits how many sessions are open at once; the writer queues derive from
// it. Ids are chosen by the caller (connection or job numbers). Every
// operation takes the queue's own lock, never held while anybody waits.
// A waiter that cannot move up before the queue changes sleeps on the
// queue's change signal instead of looking again after a while.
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

    // A count of the changes so far: read it before looking at the ranks,
    // then wait for a change after it.
    unsigned long changes();
    // Waits until the queue has changed since `seen` (from changes()), at
    // most `milliseconds`; true when it has.
    bool waitForChange(unsigned long seen, int milliseconds);

    // For a waiter that polls descriptors of its own (the connection's
    // thread, its client's input): a descriptor made readable at each
    // change of the queue for as long as the watch lives.
    class Watch {
    public:
        explicit Watch(Queue& queue);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        int fd() const { return wake.fd(); }
        void clear() { wake.clear(); }

    private:
        Queue& queue;
        WakeFd wake;
    };

protected:
    // Wakes every waitForChange; called after each change of the entries.
    void noteChanged();

private:
    std::mutex changeLock;
    std::condition_variable changed;
    unsigned long changeCount = 0;
    std::vector<WakeFd*> watchers;

protected:
    std::mutex lock;
    int entries[capacity] = {};
    int count = 0;
};
