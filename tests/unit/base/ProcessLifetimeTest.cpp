// How long a tool may outlive what started it: stopping it is bounded even
// when it ignores SIGTERM and a child of its own holds its output open, its
// whole process group goes with it, and it dies with the server, but not with
// the thread that started it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "base/Exception.h"
#include "base/Process.h"
#include "config/Config.h"
#include "ProcessConfig.h"
#include "TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class ProcessLifetime : public ::testing::Test {
protected:
    void SetUp() override { useProcessTestConfig(tmp); }
    TempDir tmp{"dz-lifetime"};
};

// Gone: no such process, or a zombie nobody reaps (a container's first
// process may not).
bool isGone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool goneWithin(pid_t pid, int milliseconds)
{
    for (int waited = 0; waited <= milliseconds; waited += 20) {
        if (isGone(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A tool that ignores SIGTERM and leaves a child behind that holds its
// standard output; its first line is that child's pid.
void startStubbornTool(Process& p)
{
    p.addArg("-c");
    p.addArg("trap '' TERM; sleep 30 & echo $!; while :; do sleep 1; done");
    p.start(nullptr, false);
}

TEST_F(ProcessLifetime, StoppingAToolThatIgnoresSigtermIsBoundedAndTakesItsChildAlong)
{
    Process::stopGraceMilliseconds = 300;
    Process p("/bin/sh");
    startStubbornTool(p);
    const char* line = p.readLine(10);
    ASSERT_NE(line, nullptr);
    pid_t child = std::atoi(line);
    ASSERT_GT(child, 0);

    auto started = Clock::now();
    std::future<int> stopped = std::async(std::launch::async, [&] {
        p.stop();
        return p.getResult();
    });
    if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Free the test from the hang before failing it.
        ::kill(p.getPid(), SIGKILL);
        ::kill(child, SIGKILL);
        stopped.wait();
        FAIL() << "stop() still waited after 10 s";
    }
    EXPECT_EQ(stopped.get(), 1009);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(goneWithin(child, 2000)) << "the tool's child " << child << " outlived it";
    EXPECT_EQ(p.readLine(1), nullptr);
    ::kill(child, SIGKILL);
}

TEST_F(ProcessLifetime, DestructionTakesTheToolsWholeProcessGroup)
{
    pid_t child;
    {
        Process p("/bin/sh");
        p.addArg("-c");
        p.addArg("sleep 30 & echo $!; wait");
        p.start(nullptr, false);
        const char* line = p.readLine(10);
        ASSERT_NE(line, nullptr);
        child = std::atoi(line);
        ASSERT_GT(child, 0);
    }
    EXPECT_TRUE(goneWithin(child, 2000)) << "the tool's child " << child << " outlived its Process";
    ::kill(child, SIGKILL);
}

// Under a run limit a silent tool, and one that closed its output but does
// not end, are killed when the time is up, and the message names them; a tool
// that is done in time is not touched.
TEST_F(ProcessLifetime, ARunLimitEndsAToolThatHangs)
{
    Process::RunLimit limit(1);
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"echo started; sleep 30", "\"/bin/sh -c echo started; sleep 30\" did not finish within 1 seconds"},
        {"exec >&- 2>&-; sleep 30", "\"/bin/sh -c exec >&- 2>&-; sleep 30\" did not finish within 1 seconds"},
    };
    for (const Case& c : cases) {
        Process p("/bin/sh");
        p.addArg("-c");
        p.addArg(String(c.script));
        auto started = Clock::now();
        try {
            p.run();
            ADD_FAILURE() << c.script << " was not stopped";
        } catch (const Exception& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(4)) << c.script;
        EXPECT_EQ(p.getResult(), 1009) << c.script;
        EXPECT_TRUE(isGone(p.getPid())) << c.script;
    }
    Process quick("/bin/sh");
    quick.addArg("-c");
    quick.addArg("echo a; sleep 0.2; echo b");
    EXPECT_EQ(quick.run(), 0);
}

// The server side of the next test, in a process of its own: starts a tool
// from a thread that ends at once, says the tool's pid and waits to be
// killed.
TEST_F(ProcessLifetime, ServerThatStartsAToolAndIsKilled)
{
    const char* out = std::getenv("DZ_LIFETIME_PIPE");
    if (out == nullptr)
        GTEST_SKIP() << "the server side of ToolDiesWithTheServerNotWithItsThread";
    pid_t tool = -1;
    std::thread([&] {
        auto* p = new Process("/bin/sleep");  // left running on purpose
        p->addArg("30");
        p->start(nullptr, false);
        tool = p->getPid();
    }).join();
    std::string text = std::to_string(tool) + "\n";
    int fd = std::atoi(out);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ::pause();
}

TEST_F(ProcessLifetime, ToolDiesWithTheServerNotWithItsThread)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string self = std::string("/proc/") + std::to_string(::getpid()) + "/exe";
    std::string filter = "--gtest_filter=ProcessLifetime.ServerThatStartsAToolAndIsKilled";
    std::string pipeVar = "DZ_LIFETIME_PIPE=" + std::to_string(fds[1]);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(pipeVar.data());
    env.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t server;
    ASSERT_EQ(posix_spawn(&server, self.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    pid_t tool = std::atoi(text.c_str());
    ASSERT_GT(tool, 0) << "no pid from the server side";

    // The thread that started it has ended; the tool goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(isGone(tool)) << "the tool died with the thread that started it";

    ::kill(server, SIGKILL);
    int status;
    ::waitpid(server, &status, 0);
    EXPECT_TRUE(goneWithin(tool, 2000)) << "the tool " << tool << " outlived the killed server";
    ::kill(tool, SIGKILL);
}

}  // namespace
