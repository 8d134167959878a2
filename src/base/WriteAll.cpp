/*
 * Loops over short writes until a buffer, or a list of separate pieces, has gone out through a
 * descriptor. Both functions move their position on by what each call took, repeat a call that a
 * signal interrupted, and tell by their result how the loop ended, with errno still set after a
 * failure.
 */
#include "base/WriteAll.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

WriteAllResult writeAll(int fd, const char* data, size_t length, const WriteAllOptions& options, size_t* written)
{
    size_t sent = 0;
    // The destructor runs at each return below, so the count is right after a time-out or a
    // failure too.
    struct Report {
        size_t& sent;
        size_t* written;
        ~Report()
        {
            if (written != nullptr)
                *written = sent;
        }
    } report{sent, written};
    while (length > 0) {
        if (options.waitSeconds >= 0) {
            struct pollfd p = {fd, POLLOUT, 0};
            int r = ::poll(&p, 1, options.waitSeconds * 1000);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0)
                return WriteAllResult::timedOut;
            // A failed poll leaves the verdict to the write itself.
        }
        ssize_t n = options.socket ? ::send(fd, data, length, MSG_NOSIGNAL) : ::write(fd, data, length);
        if (n < 0) {
            // Saved first, because onError may make calls that change errno.
            int error = errno;
            if (error == EINTR)
                continue;
            if (options.onError && options.onError(error))
                continue;
            errno = error;
            return WriteAllResult::failed;
        }
        if (n == 0)
            return WriteAllResult::closed;
        data += n;
        length -= static_cast<size_t>(n);
        sent += static_cast<size_t>(n);
    }
    return WriteAllResult::done;
}

WriteAllResult sendAllGathered(int fd, struct iovec* pieces, int count)
{
    // Without this, a list of nothing but empty pieces would send 0 bytes and be reported as
    // closed instead of done.
    while (count > 0 && pieces->iov_len == 0) {
        ++pieces;
        --count;
    }
    while (count > 0) {
        struct msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return WriteAllResult::failed;
        }
        if (n == 0)
            return WriteAllResult::closed;
        size_t left = static_cast<size_t>(n);
        // With pieces of 10, 0 and 20 bytes and 15 sent, the first two are passed and the third
        // goes on 5 bytes in, with 15 left. The >= also passes empty pieces when nothing is left
        // over.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return WriteAllResult::done;
}
