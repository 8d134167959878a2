#include "base/Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

bool pathExists(const String& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool readDirectory(const String& dir, std::vector<String>& names)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return false;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
}
