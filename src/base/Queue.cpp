/*
 * Keeps ids in arrival order in a fixed array and tells waiters when that array changes. One lock
 * guards the entries and a second the change count and the watchers; add and remove let go of the
 * first before noteChanged takes the second. A waiter calls changes, then getRank, then
 * waitForChange with the count it read.
 */
#include "base/Queue.h"

#include <chrono>

#include "base/Exception.h"

void Queue::add(int id)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (count >= capacity)
            throw Exception("too many users at the same time");
        entries[count++] = id;
    }
    noteChanged();
}

void Queue::noteChanged()
{
    {
        std::lock_guard<std::mutex> guard(changeLock);
        ++changeCount;
        // Notified under changeLock, so a Watch being destroyed cannot take its descriptor away in
        // the middle of this loop.
        for (WakeFd* watcher : watchers)
            watcher->notify();
    }
    changed.notify_all();
}

Queue::Watch::Watch(Queue& q) : queue(q)
{
    std::lock_guard<std::mutex> guard(queue.changeLock);
    queue.watchers.push_back(&wake);
}

Queue::Watch::~Watch()
{
    std::lock_guard<std::mutex> guard(queue.changeLock);
    std::erase(queue.watchers, &wake);
}

unsigned long Queue::changes()
{
    std::lock_guard<std::mutex> guard(changeLock);
    return changeCount;
}

bool Queue::waitForChange(unsigned long seen, int milliseconds)
{
    std::unique_lock<std::mutex> guard(changeLock);
    // A change made after the count was read ends the wait at once.
    return changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return changeCount != seen; });
}

int Queue::getRank(int id)
{
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < count; ++i)
        if (entries[i] == id)
            return i;
    return notQueued;
}

void Queue::remove(int id)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        int i = 0;
        while (i < count && entries[i] != id)
            ++i;
        if (i == count)
            return;
        // With 5, 7, 9 and id 7, only 9 moves, from place 2 to 1.
        for (int j = i + 1; j < count; ++j)
            entries[j - 1] = entries[j];
        --count;
    }
    noteChanged();
}

int Queue::size()
{
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

std::vector<int> Queue::ids()
{
    std::lock_guard<std::mutex> guard(lock);
    return std::vector<int>(entries, entries + count);
}
