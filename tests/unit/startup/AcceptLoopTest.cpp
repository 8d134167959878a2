// The accepting threads: every connection is taken at once, however many
// are being served, and only a few threads are left waiting afterwards.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "ServerInstance.h"
#include "TempDir.h"
#include "config/Config.h"
#include "base/Thread.h"
#include "startup/AcceptLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Handlers that hold every connection until `expected` are held at once
// (or two seconds have passed), then answer whether they all met.
struct Meeting {
    std::atomic<int> inside{0};
    std::atomic<int> expected{1};
    ConnectionHandlers handlers;

    Meeting()
    {
        auto serve = [this](Socket& socket) {
            ++inside;
            auto until = Clock::now() + std::chrono::seconds(2);
            while (inside.load() < expected.load() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const char* answer = inside.load() >= expected.load() ? "met\n" : "alone\n";
            ssize_t w = ::write(socket.getFd(), answer, std::char_traits<char>::length(answer));
            (void)w;
            socket.setDrainSeconds(0);
        };
        handlers.browser = serve;
        handlers.client = serve;
    }
};

int connectTo(int port, const char* source = nullptr)
{
    int fd = connectLoopback(port, source);
    EXPECT_GE(fd, 0) << "cannot connect to port " << port;
    return fd;
}

std::string answerOf(int fd)
{
    std::string text = readToEnd(fd);
    ::close(fd);
    return text;
}

// A burst of connections, each from an address of its own under prefix (the
// silent ones of one address are few); every other one speaks, or all.
std::vector<int> openBurst(int port, int burst, const std::string& prefix, bool allSpeak)
{
    std::vector<int> fds;
    for (int i = 0; i < burst; ++i) {
        std::string source = prefix + std::to_string(i + 1);
        fds.push_back(connectTo(port, source.c_str()));
        if (allSpeak || i % 2 == 0) {
            EXPECT_EQ(::write(fds.back(), "GET /\n", 6), 6);
        }
    }
    return fds;
}

int threadsOfProcess()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int n = 0;
            status >> n;
            return n;
        }
    }
    return -1;
}

// Waits (up to ten seconds) until the loop has one thread left in accept
// and no thread is kept idle.
bool quiet(const AcceptLoop& loop)
{
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        if (loop.waiting() == 1 && Thread::idleKeptThreads() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class AcceptLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static TempDir root{"dz-accept"};
        for (const char* d : {"etc", "spool", "log"})
            ::mkdir(root.file(d).c_str(), 0755);
        std::string text = "portNo=4711\nsimulation=on\nspoolDir=" + root.file("spool") +
                           "\nlogDir=" + root.file("log") + "\nmaxOpenConnections=50\n";
        Config::loadForTest(String(root.file("etc").c_str()), String(text.c_str()));
        DORizuver::silenceMilliseconds = 50;
        // Spare threads end after a fifth of a second without work instead
        // of a minute, so that a test sees them go.
        AcceptLoop::idleMilliseconds = 200;
        Thread::setKeptIdleLife(std::chrono::milliseconds(200));
        port = ServerInstance::freePort();
        // The loop runs for the rest of the test program, like the server's.
        listener = new ServerSocket(port, 1);
        meeting = new Meeting();
        loop = new AcceptLoop(*listener, meeting->handlers);
        std::thread([] { loop->run(); }).detach();
    }

    static int port;
    static ServerSocket* listener;
    static Meeting* meeting;
    static AcceptLoop* loop;
};

int AcceptLoopTest::port = 0;
ServerSocket* AcceptLoopTest::listener = nullptr;
Meeting* AcceptLoopTest::meeting = nullptr;
AcceptLoop* AcceptLoopTest::loop = nullptr;

TEST_F(AcceptLoopTest, ConnectionsOneAfterAnotherAreEachServed)
{
    meeting->inside = 0;
    meeting->expected = 0;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(answerOf(connectTo(port)), "met\n") << "connection " << i;
    }
}

TEST_F(AcceptLoopTest, ConnectionsArrivingWhileOthersAreServedAreServedAtOnce)
{
    for (int burst : {12, 3, 40}) {
        meeting->inside = 0;
        meeting->expected = burst;
        // Some speak, some stay silent: both ways into a handler.
        std::vector<int> fds = openBurst(port, burst, "127.0.3.", false);
        for (int fd : fds) {
            EXPECT_EQ(answerOf(fd), "met\n") << "a burst of " << burst;
        }
        // What is left waiting for the next connection: at least one thread,
        // and not one per connection of the burst.
        auto until = Clock::now() + std::chrono::seconds(2);
        while (loop->waiting() > AcceptLoop::spareAcceptors + 1 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(loop->waiting(), 1);
        EXPECT_LE(loop->waiting(), AcceptLoop::spareAcceptors + 1);
    }
}

// A burst of connections leaves no threads behind for good: once they have
// had nothing to do for a while, the process has as many threads as before.
TEST_F(AcceptLoopTest, ThreadsOfABurstEndOnceThereIsNothingToDo)
{
    ASSERT_TRUE(quiet(*loop));
    int before = threadsOfProcess();
    constexpr int burst = 40;
    meeting->inside = 0;
    meeting->expected = burst;
    std::vector<int> fds = openBurst(port, burst, "127.0.4.", true);
    for (int fd : fds) {
        EXPECT_EQ(answerOf(fd), "met\n");
    }
    // Every connection had a thread of its own.
    EXPECT_GE(threadsOfProcess(), before + burst / 2);
    EXPECT_TRUE(quiet(*loop)) << loop->waiting() << " waiting, " << Thread::idleKeptThreads() << " kept idle";
    // A thread that has given up its work may take a moment to be gone from
    // the process (longer under a sanitizer or a loaded machine).
    auto until = Clock::now() + std::chrono::seconds(10);
    while (threadsOfProcess() > before && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(threadsOfProcess(), before);
    // And the one left still takes the next connection.
    meeting->inside = 0;
    meeting->expected = 0;
    EXPECT_EQ(answerOf(connectTo(port)), "met\n");
}

}  // namespace
