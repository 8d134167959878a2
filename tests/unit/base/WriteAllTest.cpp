// The one write-all loop: whole buffers through short writes, what it reports
// when the reader stalls or goes away, and the callers' say over errors.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "base/WriteAll.h"

namespace {

TEST(WriteAll, AWholeBufferPassesAPipeSmallerThanIt)
{
    PipePair pipe;
    ASSERT_TRUE(pipe.open(O_CLOEXEC));
    ::fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096);
    std::string data(1 << 20, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] {
        char block[1000];  // short reads make short writes on the other end
        ssize_t n;
        while ((n = ::read(pipe.read.get(), block, sizeof block)) > 0)
            got.append(block, static_cast<size_t>(n));
    });
    size_t written = 0;
    EXPECT_EQ(writeAll(pipe.write.get(), data.data(), data.size(), {}, &written), WriteAllResult::done);
    pipe.write.reset();
    reader.join();
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(got == data);
}

// Pieces of all sizes, empty ones among them, through a socket whose
// buffer takes only part of them at a time: every send that stops inside
// a piece goes on from there.
TEST(WriteAll, GatheredPiecesArriveWholeAndInOrder)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<std::string> parts;
    std::string wanted;
    for (int i = 0; i < 600; ++i) {
        std::string part(static_cast<size_t>(i % 3 == 0 ? 0 : (i * 37) % 5000), static_cast<char>('a' + i % 26));
        parts.push_back(part);
        wanted += part;
    }
    std::vector<struct iovec> pieces;
    for (std::string& part : parts)
        pieces.push_back({part.data(), part.size()});
    std::string got;
    std::thread reader([&] {
        char block[700];
        ssize_t n;
        while ((n = ::read(fds[1], block, sizeof block)) > 0)
            got.append(block, static_cast<size_t>(n));
    });
    EXPECT_EQ(sendAllGathered(fds[0], pieces.data(), static_cast<int>(pieces.size())), WriteAllResult::done);
    ::close(fds[0]);
    reader.join();
    ::close(fds[1]);
    EXPECT_TRUE(got == wanted) << got.size() << " of " << wanted.size();
    // A peer that has gone is a failure, not a SIGPIPE.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    EXPECT_EQ(sendAllGathered(fds[0], pieces.data(), 2), WriteAllResult::failed);
    ::close(fds[0]);
}

TEST(WriteAll, AStalledReaderTimesOutAndAGoneOneFails)
{
    PipePair pipe;
    ASSERT_TRUE(pipe.open(O_CLOEXEC | O_NONBLOCK));
    std::string data(1 << 20, 'y');
    WriteAllOptions wait;
    wait.waitSeconds = 0;
    size_t written = 0;
    EXPECT_EQ(writeAll(pipe.write.get(), data.data(), data.size(), wait, &written), WriteAllResult::timedOut);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());

    pipe.read.reset();
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(writeAll(pipe.write.get(), "z", 1), WriteAllResult::failed);
    EXPECT_EQ(errno, EPIPE);
}

TEST(WriteAll, TheCallerDecidesWhetherAnErrorIsRetried)
{
    PipePair pipe;
    ASSERT_TRUE(pipe.open(O_CLOEXEC | O_NONBLOCK));
    std::string data(1 << 20, 'w');
    std::string got;
    int retries = 0;
    WriteAllOptions options;
    // A full non-blocking pipe answers EAGAIN; draining it is what makes
    // room, as freeing space does for the spool.
    options.onError = [&](int error) {
        if (error != EAGAIN)
            return false;
        ++retries;
        char block[65536];
        ssize_t n = ::read(pipe.read.get(), block, sizeof block);
        if (n > 0)
            got.append(block, static_cast<size_t>(n));
        return true;
    };
    EXPECT_EQ(writeAll(pipe.write.get(), data.data(), data.size(), options), WriteAllResult::done);
    EXPECT_GT(retries, 0);
    char block[65536];
    ssize_t n;
    while ((n = ::read(pipe.read.get(), block, sizeof block)) > 0)
        got.append(block, static_cast<size_t>(n));
    EXPECT_EQ(got.size(), data.size());

    options.onError = [](int) { return false; };
    std::string more(1 << 20, 'v');
    EXPECT_EQ(writeAll(pipe.write.get(), more.data(), more.size(), options), WriteAllResult::failed);
    EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
