#include "base/WakeFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "base/Exception.h"

WakeFd::WakeFd() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!wake.valid())
        throw Exception("Internal error: no descriptor to wake a waiting thread");
}

void WakeFd::notify()
{
    uint64_t one = 1;
    ssize_t written = ::write(wake.get(), &one, sizeof one);
    (void)written;  // a full counter is readable all the same
}

void WakeFd::clear()
{
    uint64_t count = 0;
    ssize_t got = ::read(wake.get(), &count, sizeof count);
    (void)got;  // nothing to take is as good
}
