/*
 * Holds ids in a packed array whose index is the rank, so removing an entry moves every later one
 * up a place.
 */
#include "base/Queue.h"

#include "base/Exception.h"

void Queue::add(int id)
{
    {
        // The inner scope releases the lock before the exception is built and thrown.
        std::lock_guard<std::mutex> guard(lock);
        if (count < capacity) {
            entries[count++] = id;
            return;
        }
    }
    throw Exception("too many users at the same time");
}

int Queue::getRank(int id)
{
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < count; ++i)
        if (entries[i] == id)
            return i;
    // Ranks end at 999, so 1000 cannot be mistaken for a position.
    return notQueued;
}

void Queue::remove(int id)
{
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < count; ++i) {
        if (entries[i] == id) {
            for (int j = i + 1; j < count; ++j)
                entries[j - 1] = entries[j];
            --count;
            return;
        }
    }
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
