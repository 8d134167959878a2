// The connection's wait for the copies of its job: each end is told on the
// descriptor at once, and the wait for all ends with the last.

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "burn/CopyWorkers.h"

namespace {

bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

}  // namespace

TEST(CopyWorkers, EachEndWakesTheConnectionAndTheLastEndsTheWait)
{
    CopyWorkers workers;
    EXPECT_FALSE(readable(workers.wakeFd()));
    for (int i = 0; i < 3; ++i)
        workers.started();
    EXPECT_EQ(workers.running(), 3);
    workers.ended();
    EXPECT_TRUE(readable(workers.wakeFd()));
    EXPECT_EQ(workers.running(), 2);
    workers.clearWake();
    EXPECT_FALSE(readable(workers.wakeFd()));

    std::vector<std::thread> last;
    for (int i = 0; i < 2; ++i)
        last.emplace_back([&] { workers.ended(); });
    workers.waitAllEnded();
    EXPECT_EQ(workers.running(), 0);
    for (std::thread& t : last)
        t.join();
    EXPECT_TRUE(readable(workers.wakeFd()));
}
