#pragma once

// wodim locks its fifo (12 MB unless told otherwise) into memory before it
// writes, blanks or ejects. Root may do that; an ordinary user only up to
// the hard RLIMIT_MEMLOCK, which is 8 MB on a stock system. The tests that
// have the real wodim do such things are skipped then, saying why.

#include <sys/resource.h>
#include <unistd.h>

#include <string>

// Empty when this process may run such a wodim; else why not.
inline std::string wodimCannotLockItsFifo()
{
    constexpr rlim_t needed = rlim_t(16) << 20;
    struct rlimit limit = {};
    if (::geteuid() == 0 ||
        (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed)))
        return "";
    return "the real wodim locks its 12 MB fifo into memory to write, blank or eject, and this user may lock " +
           std::to_string(limit.rlim_max >> 10) + " KB (RLIMIT_MEMLOCK): root, or a limit of 16 MB, may";
}
