#pragma once

#include <string>
#include <vector>

#include "base/String.h"

// True when something (of any kind) exists at the path.
bool pathExists(const String& path);

// Creates dir and its missing parents with mode 0700 (existing ones are left
// as they are); true when dir is a directory afterwards.
bool makePrivateDirectories(const String& dir);

// The entries of a directory other than "." and "..", read at once so that no
// directory stays open while its entries are worked on; false when the
// directory cannot be opened.
bool readDirectory(const String& dir, std::vector<String>& names);
// Appends the whole content of a file to out; false when it cannot be opened.
bool readWholeFile(const String& path, std::string& out);

// Throws "file name contains /../" when a component of the client's name is
// "..": no name may reach outside the directory it is taken relative to.
void checkFileName(const char* name);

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
