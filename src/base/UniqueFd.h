#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    int release() { return std::exchange(fd, -1); }
    void reset(int newFd = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = newFd;
    }

private:
    int fd = -1;
};

// Both ends of one pipe, each with its owner.
struct PipePair {
    UniqueFd read;
    UniqueFd write;

    // Makes a new pipe (pipe2 with flags, such as O_CLOEXEC) in place of
    // whatever the pair held; false, with errno set, when that fails.
    bool open(int flags)
    {
        int fds[2];
        if (::pipe2(fds, flags) != 0)
            return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};
