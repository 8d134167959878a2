#include "base/Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"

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

bool makePrivateDirectories(const String& dir)
{
    for (int i = 1; i <= dir.length(); ++i) {
        if (i != dir.length() && dir.charAt(i) != '/')
            continue;
        String prefix = dir.substring(0, i);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void checkFileName(const char* name)
{
    forEachPathComponent(name, [](const char* part, int length) {
        if (length == 2 && part[0] == '.' && part[1] == '.')
            throw Exception("file name contains /../");
        return true;
    });
}
