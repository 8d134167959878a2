#include "base/TextFileCache.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "base/UniqueFile.h"

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::shared_ptr<const TextFileCache::Lines> readLines(const char* path)
{
    UniqueFile file{std::fopen(path, "r")};
    if (!file)
        return nullptr;
    auto lines = std::make_shared<TextFileCache::Lines>();
    char piece[1024];
    while (std::fgets(piece, sizeof piece, file.get())) {
        piece[std::strcspn(piece, "\r\n")] = 0;
        lines->emplace_back(piece);
    }
    return lines;
}

}  // namespace

bool TextFileCache::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

std::shared_ptr<const TextFileCache::Lines> TextFileCache::lines(const String& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return readLines(path.c_str());  // the open tells the same; nothing is kept
    Identity now;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = st.st_size;
    now.modified = st.st_mtim;
    now.changed = st.st_ctim;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (cached && cachedIdentity == now && path.view() == cachedPath)
            return cached;
    }
    std::shared_ptr<const Lines> fresh = readLines(path.c_str());
    // Kept only when a later change must show in the times: a change made
    // within the clock's step of the last one could leave them as they are.
    time_t settled = ::time(nullptr) - settleSeconds;
    bool settledTimes = st.st_mtim.tv_sec < settled && st.st_ctim.tv_sec < settled;
    std::lock_guard<std::mutex> guard(lock);
    if (fresh && settledTimes) {
        cached = fresh;
        cachedIdentity = now;
        cachedPath = path.str();
    } else {
        cached.reset();
    }
    return fresh;
}
