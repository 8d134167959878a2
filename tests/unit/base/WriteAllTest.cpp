// The one write-all loop: whole buffers through short writes, what it reports
// when the reader stalls or goes away, and the callers' say over errors.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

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
