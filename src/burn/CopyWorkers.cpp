#include "burn/CopyWorkers.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "base/Exception.h"

CopyWorkers::CopyWorkers() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!wake.valid())
        throw Exception("Internal error: no descriptor for the copies' ends");
}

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
    uint64_t one = 1;
    ssize_t written = ::write(wake.get(), &one, sizeof one);
    (void)written;  // a full counter is readable all the same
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

void CopyWorkers::clearWake()
{
    uint64_t ends = 0;
    ssize_t got = ::read(wake.get(), &ends, sizeof ends);
    (void)got;  // nothing to take is as good
}
