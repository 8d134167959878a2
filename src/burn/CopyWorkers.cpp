/*
 * Keeps the count under one mutex; an ending thread lowers it before signalling, so a waiter that
 * wakes already sees the new number.
 */
#include "burn/CopyWorkers.h"

void CopyWorkers::started()
{
    std::lock_guard<std::mutex> guard(lock);
    ++count;
}

void CopyWorkers::ended()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        --count;
    }
    allEnded.notify_all();
    wake.notify();
}

int CopyWorkers::running()
{
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

void CopyWorkers::waitAllEnded()
{
    std::unique_lock<std::mutex> guard(lock);
    allEnded.wait(guard, [this] { return count <= 0; });
}
