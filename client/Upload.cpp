/*
 * Lists local files with their sizes and sends them to the server as command lines, each file's
 * bytes following its command. The list is made before anything is sent, so the total for the
 * progress display is known. The size found then is announced in the command, and sendFile must
 * deliver exactly that many bytes or close the connection. For a tree, Pipeline lets many commands
 * be under way and pairs replies with them by order; uploadTracks waits for each reply before the
 * next track.
 */
#include "Upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include "Client.h"
#include "Errors.h"
#include "NameEncoding.h"

namespace {

using DirId = std::pair<dev_t, ino_t>;

// Trailing slashes go first, since "a/b/" would otherwise give an empty name; it gives "b".
std::string baseName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// readdir returns names in no fixed order; sorting by bytes makes the same tree give the same list
// each time.
std::vector<std::string> sortedEntries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        throw JobFailed("cannot read the directory " + dir + ": " + std::strerror(errno));
    while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Adds local and what lies under it to out. What cannot be used becomes a warning and is skipped,
// except a directory that cannot be listed, which throws. isRoot marks the directory the user
// named: its contents are taken but it gets no entry itself.
void walk(const std::string& local, const std::string& remote, std::set<DirId>& onPath, std::vector<LocalEntry>& out,
          std::vector<std::string>& warnings, bool isRoot)
{
    // stat follows symbolic links, so a linked file or directory is uploaded as what it points to.
    struct stat st;
    if (::stat(local.c_str(), &st) != 0) {
        warnings.push_back("skipped " + local + ": " + std::strerror(errno));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // onPath holds just the directories between the root and here, by device and inode.
        // Meeting one again means a link leads back up, and following it would never end.
        DirId id{st.st_dev, st.st_ino};
        if (onPath.count(id)) {
            warnings.push_back("skipped " + local + ": a link back into the tree");
            return;
        }
        onPath.insert(id);
        for (const std::string& name : sortedEntries(local))
            walk(local + "/" + name, remote + "/" + name, onPath, out, warnings, false);
        // Taken out again on the way back, so a directory linked from two places is no loop and is
        // uploaded under both names.
        onPath.erase(id);
        // The entry is added after the contents, so uploadTree sends a directory's mkdir, with its
        // mode and time, after the files inside it.
        if (!isRoot) {
            LocalEntry e;
            e.local = local;
            e.remote = remote;
            e.directory = true;
            e.mode = st.st_mode & 07777;
            e.mtime = st.st_mtime;
            out.push_back(e);
        }
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        warnings.push_back("skipped " + local + ": not a regular file");
        return;
    }
    LocalEntry e;
    e.local = local;
    e.remote = remote;
    e.mode = st.st_mode & 07777;
    e.mtime = st.st_mtime;
    e.size = st.st_size;
    out.push_back(e);
}

char octal(mode_t mode) { return static_cast<char>('0' + mode); }

// Four octal digits from the top down: 0644 gives 0, 6, 4, 4 and so "0644". The first digit holds
// the setuid, setgid and sticky bits.
std::string modeText(mode_t mode)
{
    std::string s;
    for (int shift = 9; shift >= 0; shift -= 3)
        s += octal((mode >> shift) & 7);
    return s;
}

// Sends the file's bytes after its command line, in blocks, with progress.
void sendFile(Client& client, const LocalEntry& e, int64_t& done, int64_t total)
{
    int fd = ::open(e.local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw JobFailed("cannot read " + e.local + ": " + std::strerror(errno));
    std::vector<char> block(262144);
    // Counts down from the announced size, not from the file's present one, so a file that has
    // grown is sent just up to that size. 600000 bytes go as 262144, 262144 and 75712.
    int64_t left = e.size;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        ssize_t n = ::read(fd, block.data(), want);
        // End of file and a read error are treated alike: the promised bytes cannot be delivered.
        if (n <= 0) {
            ::close(fd);
            // The server counts on the announced size: the connection cannot go on.
            client.connection().close();
            throw JobFailed(e.local + " became shorter while it was sent");
        }
        client.connection().sendBytes(block.data(), static_cast<size_t>(n));
        left -= n;
        done += n;
        client.display().upload(done, total);
        // Tested after each block, so a cancel takes effect within a large file. The server is
        // still owed bytes at this point, so the connection has to be closed here too.
        if (interruptCount > 0) {
            ::close(fd);
            client.connection().close();
            throw JobFailed("upload cancelled");
        }
    }
    ::close(fd);
}

// The commands of a tree go out without waiting for each reply: the
// replies are read as they come, and the oldest is waited for once this
// many are open (their replies are short and always fit the socket's
// buffers, so neither side can block the other). An error reply names the
// file it belongs to.
class Pipeline {
public:
    static constexpr size_t maxOpen = 64;
    explicit Pipeline(Client& client) : client(client) {}

    // Call it once per command, after the command and its bytes have gone out. It takes the
    // replies that are already there and, at 64 open, waits for one, so at most 63 are open when
    // it returns.
    void sent(const std::string& what)
    {
        open.push_back(what);
        while (!open.empty() && (open.size() >= maxOpen || client.connection().lineReady()))
            collect();
    }
    // Must be called after the last command; until then an error for one of the last files may
    // still be unread.
    void drain()
    {
        while (!open.empty())
            collect();
    }

private:
    // Replies carry no name, so the oldest open command owns the next one. Each command must
    // therefore be entered exactly once and in the order sent, or errors would name the wrong
    // file.
    void collect()
    {
        Reply r = client.awaitReply();
        std::string what = open.front();
        open.pop_front();
        if (!r.ok)
            throw JobFailed(what + ": " + r.text);
    }
    Client& client;
    std::deque<std::string> open;
};

}  // namespace

// Goes by the last four characters in any case: "Song.MP3" gives "mp3". Any other ending gives an
// empty string.
std::string audioKind(const std::string& path)
{
    std::string lower;
    for (char c : path)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* kind : {"wav", "mp3", "ogg"})
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, std::string(".") + kind) == 0)
            return kind;
    return "";
}

std::vector<LocalEntry> collectTree(const std::vector<std::string>& paths, std::vector<std::string>& warnings)
{
    std::vector<LocalEntry> out;
    for (const std::string& path : paths) {
        struct stat st;
        // A path the user named must exist, so this is an error, whereas walk just warns about
        // things missing deeper in the tree.
        if (::stat(path.c_str(), &st) != 0)
            throw UsageError("no such file or directory: " + path);
        // Each named path starts with an empty set, as loops matter just within one walk. A
        // directory's contents go to the top of the disc tree, so "music" holding a.wav gives
        // "/a.wav"; a single file goes there under its base name.
        std::set<DirId> onPath;
        if (S_ISDIR(st.st_mode))
            walk(path, "", onPath, out, warnings, true);
        else
            walk(path, "/" + baseName(path), onPath, out, warnings, false);
    }
    return out;
}

int64_t totalBytes(const std::vector<LocalEntry>& entries)
{
    int64_t total = 0;
    for (const LocalEntry& e : entries)
        total += e.size;
    return total;
}

void uploadTree(Client& client, const std::vector<LocalEntry>& entries, int64_t dummiesFrom)
{
    int64_t total = totalBytes(entries);
    int64_t done = 0;
    Pipeline pipeline(client);
    for (size_t i = 0; i < entries.size(); ++i) {
        const LocalEntry& e = entries[i];
        // Between two entries no file is half sent, so the connection can stay open here.
        if (interruptCount > 0)
            throw JobFailed("upload cancelled");
        std::string name = encodeName(e.remote);
        std::string times = " " + modeText(e.mode) + " " + std::to_string(static_cast<long long>(e.mtime));
        if (e.directory) {
            client.connection().sendLine("mkdir " + name + times);
            pipeline.sent(e.local);
            continue;
        }
        // The reference carries the index in entries, so f12 stands for entries[12], and the list
        // must keep its order for as long as references are used.
        std::string reference = "f" + std::to_string(i);
        // A negative dummiesFrom turns dummies off. Otherwise a file of at least that size is
        // announced without sending its bytes, if it also has 20 bytes more than its reference is
        // long: 23 for f12.
        if (dummiesFrom >= 0 && e.size >= dummiesFrom && e.size >= static_cast<int64_t>(reference.size()) + 20) {
            client.connection().sendLine("putDummy " + name + " " + std::to_string(e.size) + times + " " + reference);
            pipeline.sent(e.local);
            // The full size counts as done although no bytes went out, so the display still
            // reaches the total.
            done += e.size;
            client.display().upload(done, total);
            continue;
        }
        client.connection().sendLine("putFile " + name + " " + std::to_string(e.size) + times);
        sendFile(client, e, done, total);
        pipeline.sent(e.local);
    }
    pipeline.drain();
    // Shows the finished state even when no file had bytes to report, as with empty files or
    // directories alone.
    client.display().upload(total, total);
}

void uploadTracks(Client& client, const std::vector<std::string>& files, const char* forcedKind)
{
    // All files are checked before the first is sent, so a wrong name stops the upload before any
    // track has gone out.
    std::vector<LocalEntry> entries;
    for (const std::string& f : files) {
        struct stat st;
        if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw UsageError("not a file: " + f);
        LocalEntry e;
        e.local = f;
        e.size = st.st_size;
        entries.push_back(e);
    }
    int64_t total = totalBytes(entries);
    int64_t done = 0;
    for (const LocalEntry& e : entries) {
        // A null forcedKind means that the file's ending decides.
        std::string kind = forcedKind ? forcedKind : audioKind(e.local);
        client.connection().sendLine("putTrack " + kind + " " + std::to_string(e.size));
        sendFile(client, e, done, total);
        Reply r = client.awaitReply();
        if (!r.ok)
            throw JobFailed(e.local + ": " + r.text);
    }
    client.display().upload(total, total);
}
