#pragma once

#include <cstddef>
#include <functional>

// The one loop that writes a whole buffer to a descriptor: a short write
// goes on where it stopped and an interrupted one is repeated. What differs
// between the callers is in the options.
struct WriteAllOptions {
    // Write with send(MSG_NOSIGNAL): a peer that went away is a failed write,
    // not a SIGPIPE.
    bool socket = false;
    // 0 or more: before each write, wait at most this long for the
    // descriptor to take data; then the result is timedOut. -1: no wait.
    int waitSeconds = -1;
    // Called with errno of a failed write; true writes again, false gives up
    // (errno is kept for the caller). Without it every failure gives up.
    std::function<bool(int error)> onError;
};

enum class WriteAllResult { done, failed, closed, timedOut };

// `written`, when given, receives the number of bytes that went out (all of
// them unless the result is something other than done).
WriteAllResult writeAll(int fd, const char* data, size_t length, const WriteAllOptions& options = {},
                        size_t* written = nullptr);

// The same for pieces that lie apart, written to a socket in one gathered
// send each time (a short one goes on where it stopped): no SIGPIPE, no
// wait for the socket beyond the blocking send. The pieces are used up.
WriteAllResult sendAllGathered(int fd, struct iovec* pieces, int count);

// Where bytes go when a connection does not write them to its descriptor
// itself (TLS): the whole buffer, waiting at most waitSeconds (-1: no limit)
// each time the peer does not take more.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual WriteAllResult writeAll(const char* data, size_t length, int waitSeconds) = 0;
};
