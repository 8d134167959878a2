/*
 * Serves reads from one buffer, in which the bytes from position to count are still unread, and
 * refills it only once these are used up. A refill first makes room, keeping the bytes a live mark
 * may return to, then waits under the deadline if there is one, then reads once. A successful wait
 * leaves a flag that spares the next read its own wait. Large reads bypass the buffer when nothing
 * in it must be kept.
 */
#include "base/InputStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "base/Exception.h"

// Members are initialised in the order of their declaration, so size must stay declared before
// buffer, whose allocation uses it. A capacity of 65536 starts with 4096 bytes, one of 1000 with
// 1000.
InputStream::InputStream(int fd, int capacity)
    : fd(fd), capacity(capacity), size(std::min(capacity, firstBlock)), buffer(new unsigned char[size])
{
}

InputStream::InputStream(ByteSource& s, int capacity)
    : fd(-1), source(&s), capacity(capacity), size(std::min(capacity, firstBlock)), buffer(new unsigned char[size])
{
}

// An error on the descriptor gives 0 just as the end of input does; callers cannot tell them
// apart.
int InputStream::readRaw(void* dest, int n)
{
    if (source != nullptr)
        return source->readSome(static_cast<char*>(dest), n);
    ssize_t got;
    do {
        got = ::read(fd, dest, static_cast<size_t>(n));
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<int>(got) : 0;
}

// Call it only when all buffered bytes are read, since without a live mark it empties the buffer.
// A live mark holds at most markLimit bytes, and mark() keeps the capacity at least 1024 above
// that, so room remains.
bool InputStream::makeRoom()
{
    if (markPos < 0 || position - markPos > markLimit) {
        count = position = 0;
        markPos = -1;
    } else if (markPos > 0) {
        // With markPos 100 and position and count both 4096, 3996 bytes move to the front and both
        // become 3996.
        std::memmove(buffer.get(), buffer.get() + markPos, count - markPos);
        position -= markPos;
        count -= markPos;
        markPos = 0;
    }
    if (size < capacity && (filled || count == size)) {
        std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
        std::memcpy(grown.get(), buffer.get(), static_cast<size_t>(count));
        buffer = std::move(grown);
        size = capacity;
    }
    return count < size;
}

int InputStream::took(int n, int room)
{
    // A read that fills all its room suggests more is coming, so the next makeRoom grows the
    // buffer; a shorter read clears the flag.
    filled = n == room;
    return n;
}

bool InputStream::fill()
{
    if (!makeRoom())
        return false;
    if (hasDeadline && !readable)
        awaitData();
    readable = false;
    int n = took(readRaw(buffer.get() + count, size - count), size - count);
    if (n <= 0)
        return false;
    count += n;
    return true;
}

// The deadline is one point in time, not a limit for each read: after 5000 ms are set, all later
// waits share those five seconds.
void InputStream::setDeadline(int ms)
{
    hasDeadline = ms >= 0 && (source == nullptr || source->keepsDeadline());
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

void InputStream::awaitData()
{
    // The hook is taken out before it runs, so it runs once even if it throws. Its own time counts
    // against the deadline.
    if (waitHook)
        std::exchange(waitHook, nullptr)();
    for (;;) {
        // Worked out anew on each round, so signals that interrupt poll do not lengthen the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (source != nullptr) {
            if (left.count() <= 0 || !source->waitReadable(static_cast<int>(left.count())))
                throw TimeoutException();
            return;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int r = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            throw TimeoutException();
        return;  // data, end of input or an error: the read tells which
    }
}

int InputStream::read()
{
    if (position < count)
        return buffer[position++];
    if (!fill())
        return -1;
    return buffer[position++];
}

int InputStream::read(char* dest, int n)
{
    if (n <= 0)
        return 0;
    if (position >= count && n >= capacity && (markPos < 0 || position - markPos > markLimit)) {
        // The buffer would only be an extra copy: nothing in it is kept.
        count = position = 0;
        markPos = -1;
        if (hasDeadline && !readable)
            awaitData();
        readable = false;
        return readRaw(dest, n);
    }
    if (position >= count && !fill())
        return 0;
    // Hands out what is there, even if less than n, rather than wait for more; readFully loops for
    // the rest.
    int take = count - position < n ? count - position : n;
    std::memcpy(dest, buffer.get() + position, take);
    position += take;
    return take;
}

int InputStream::readFully(char* dest, int n)
{
    int done = 0;
    while (done < n) {
        int got = read(dest + done, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

const char* InputStream::takeBuffered(int& n)
{
    int held = count - position;
    if (held <= 0 || n <= 0) {
        n = 0;
        return nullptr;
    }
    if (n > held)
        n = held;
    const char* p = reinterpret_cast<const char*>(buffer.get()) + position;
    position += n;
    return p;
}

// A longer line comes in pieces: with max 8, "HELLO WORLD" and its LF give 7 bytes, then 5. Only a
// piece ending in LF completes a line. max must be at least 1, as the closing zero is always
// stored.
int InputStream::readLine(char* dest, int max)
{
    int n = 0;
    while (n < max - 1) {
        if (position >= count && !fill())
            break;
        int room = max - 1 - n;
        int held = count - position;
        int span = held < room ? held : room;
        const unsigned char* start = buffer.get() + position;
        const void* lf = std::memchr(start, '\n', static_cast<size_t>(span));
        int take = lf ? static_cast<int>(static_cast<const unsigned char*>(lf) - start) + 1 : span;
        std::memcpy(dest + n, start, static_cast<size_t>(take));
        position += take;
        n += take;
        if (lf)
            break;
    }
    dest[n] = 0;
    return n;
}

void InputStream::mark(int readLimit)
{
    // The buffer itself grows when the marked bytes fill it.
    if (capacity < readLimit + 1024)
        capacity = readLimit + 1024;
    markPos = position;
    markLimit = readLimit;
}

// Returns how many bytes were read since the mark. With a limit of 10 and 12 bytes read it returns
// 12, drops the mark and leaves the position alone; within the limit it goes back and the mark
// stays valid.
int InputStream::reset()
{
    if (markPos < 0)
        return 0;
    int d = position - markPos;
    if (d > markLimit)
        markPos = -1;
    else
        position = markPos;
    return d;
}

bool InputStream::available(int ms, int wakeFd)
{
    if (position < count)
        return true;
    if (source != nullptr)
        return source->waitReadable(ms < 0 ? 0 : ms, wakeFd);
    // What has arrived already is taken without a wait: a peer that speaks
    // at once has usually sent its first line before it is accepted.
    if (makeRoom()) {
        ssize_t n;
        do {
            n = ::recv(fd, buffer.get() + count, static_cast<size_t>(size - count), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            // Must come before count changes, as the room is worked out from the old count.
            took(static_cast<int>(n), size - count);
            count += static_cast<int>(n);
            return true;
        }
        if (n == 0) {
            readable = true;  // the end of input: the next read finds it
            return true;
        }
    }
    // Nothing yet (or no socket): wait. poll, not select: a descriptor
    // number past FD_SETSIZE would write beyond select's set.
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // If both descriptors are ready, the client's data wins and the result is true.
    int r = ::poll(p, wakeFd >= 0 ? 2 : 1, ms < 0 ? 0 : ms);
    // A read that follows need not ask again (an interrupted wait counts as
    // data, as it always has: the read tells).
    readable = r < 0 || (r > 0 && (wakeFd < 0 || p[0].revents != 0));
    return readable;
}
