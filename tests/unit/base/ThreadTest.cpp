#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/Thread.h"

namespace {

std::atomic<int> destroyedIn{0};
std::atomic<int> ranIn{0};

struct Quick : Thread {
    ~Quick() override { destroyedIn = currentThreadId(); }
    void run() override { ranIn = currentThreadId(); }
};

TEST(Thread, DeletesItselfInItsOwnThreadAfterRun)
{
    ASSERT_EQ(Thread::start(std::make_unique<Quick>()), 0);
    for (int i = 0; i < 200 && destroyedIn == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(destroyedIn.load(), 0);
    EXPECT_EQ(destroyedIn.load(), ranIn.load());
    EXPECT_NE(destroyedIn.load(), currentThreadId());
}

}  // namespace
