#pragma once

#include "base/String.h"

// True when something (of any kind) exists at the path.
bool pathExists(const String& path);

// Calls each(start, length) for every component of a '/'-separated path,
// runs of '/' counting as one separator, until it returns false.
template <typename Each>
void forEachPathComponent(const char* path, Each each)
{
    const char* p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char* start = p;
        while (*p && *p != '/')
            ++p;
        if (p != start && !each(start, static_cast<int>(p - start)))
            return;
    }
}
