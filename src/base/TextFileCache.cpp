/*
 * Serves file contents from memory while a stat taken on each call matches the identity stored
 * with them, and reads the file again otherwise. Both caches go the same way: stat and compare,
 * read with the lock free, then lock again to store or drop the entry. The stat comes before the
 * read, so a file changed in between is held under its older identity and the next call sees the
 * mismatch.
 */
#include "base/TextFileCache.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "base/Files.h"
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
        // Without a line end strcspn gives the piece's length, and the zero lands on the
        // terminator already there.
        piece[std::strcspn(piece, "\r\n")] = 0;
        lines->emplace_back(piece);
    }
    return lines;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

bool FileIdentity::of(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    size = st.st_size;
    modified = st.st_mtim;
    changed = st.st_ctim;
    return true;
}

bool FileIdentity::settled(int settleSeconds) const
{
    // Both times must be strictly older: at second 100 with settleSeconds 2, a file changed at 97
    // is settled and one changed at 98 is not.
    time_t settledBefore = ::time(nullptr) - settleSeconds;
    return modified.tv_sec < settledBefore && changed.tv_sec < settledBefore;
}

std::shared_ptr<const TextFileCache::Lines> TextFileCache::lines(const String& path)
{
    FileIdentity now;
    if (!now.of(path.c_str()))
        return readLines(path.c_str());  // the open tells the same; nothing is kept
    {
        std::lock_guard<std::mutex> guard(lock);
        if (cached && cachedIdentity == now && path.view() == cachedPath)
            return cached;
    }
    std::shared_ptr<const Lines> fresh = readLines(path.c_str());
    // Kept only when a later change must show in the times: a change made
    // within the clock's step of the last one could leave them as they are.
    std::lock_guard<std::mutex> guard(lock);
    if (fresh && now.settled(settleSeconds)) {
        cached = fresh;
        cachedIdentity = now;
        cachedPath = path.str();
    } else {
        // Callers that still hold the old lines keep them alive through their own pointer.
        cached.reset();
    }
    return fresh;
}

bool FileBytesCache::read(const String& path, std::string& out)
{
    FileIdentity now;
    if (!now.of(path.c_str()))
        return false;  // what cannot be found cannot be opened either
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = held.find(path.view());
        if (found != held.end() && found->second.identity == now) {
            out.append(*found->second.bytes);
            return true;
        }
    }
    // Read aside first, so a failed read leaves out as it was.
    auto fresh = std::make_shared<std::string>();
    if (!readWholeFile(path, *fresh))
        return false;
    out.append(*fresh);
    std::lock_guard<std::mutex> guard(lock);
    if (now.settled(settleSeconds)) {
        // A new path at 256 entries empties the whole map; a path already held just has its entry
        // replaced.
        if (held.size() >= maxFiles && held.find(path.view()) == held.end())
            held.clear();
        held[path.str()] = Held{now, std::move(fresh)};
    } else {
        held.erase(path.str());
    }
    return true;
}

FileBytesCache& FileBytesCache::pages()
{
    static FileBytesCache* cache = new FileBytesCache();
    return *cache;
}
