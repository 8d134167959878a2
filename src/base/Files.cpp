/*
 * File system helpers that report most failures as a plain false and leave the reaction to the
 * caller; checkFileName is the one that throws by design.
 */
#include "base/Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/UniqueFile.h"

bool pathExists(const String& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool readDirectory(const String& dir, std::vector<String>& names)
{
    // Closed however the loop ends (a name that cannot be stored throws).
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d)
        return false;
    while (struct dirent* e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    return true;
}

bool makePrivateDirectories(const String& dir)
{
    // From the longest prefix that exists: as a rule the parent is there
    // already, and one stat settles it.
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Only a missing path can be mended by creating directories; any other error ends the attempt.
    if (errno != ENOENT)
        return false;
    // Finds the parent while ignoring doubled and trailing slashes: for "/a/b//" end is 4, slash
    // is 2 and parentEnd is 2, which gives "/a". A parentEnd of 0 or less means there is no parent
    // to create, and that ends the recursion.
    int end = dir.length();
    while (end > 0 && dir.charAt(end - 1) == '/')
        --end;
    int slash = end - 1;
    while (slash >= 0 && dir.charAt(slash) != '/')
        --slash;
    int parentEnd = slash;
    while (parentEnd > 0 && dir.charAt(parentEnd - 1) == '/')
        --parentEnd;
    if (parentEnd > 0 && !makePrivateDirectories(dir.substring(0, parentEnd)))
        return false;
    if (::mkdir(dir.c_str(), 0700) == 0)
        return true;
    // Another process may have created the name since the first stat, so EEXIST is accepted if a
    // directory is there now.
    if (errno != EEXIST)
        return false;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void checkFileName(const char* name)
{
    // Whole components are compared: "a/../b" throws, "a..b" passes.
    forEachPathComponent(name, [](const char* part, int length) {
        if (length == 2 && part[0] == '.' && part[1] == '.')
            throw Exception("file name contains /../");
        return true;
    });
}

bool readWholeFile(const String& path, std::string& out)
{
    UniqueFile f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return false;
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f.get())) > 0)
        out.append(block, n);
    return true;
}
