// The factory that runs the tools as children: what a started tool looks
// like to the engine.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "burn/EngineContext.h"

namespace {

// The script travels as one argument after -c, so the shell and not the factory splits it into
// words.
ToolCommand shell(const std::string& script)
{
    ToolCommand c;
    c.tool = "sh";
    c.program = "/bin/sh";
    c.args = {String("-c"), String(script)};
    c.logArgs = false;
    return c;
}

std::vector<std::string> linesOf(ToolProcess& tool)
{
    std::vector<std::string> lines;
    bool timedOut = false;
    // readLine returns null both at the end of the output and after ten silent seconds; timedOut
    // tells the two apart, which is why it is checked after the loop.
    while (const char* line = tool.readLine(10, timedOut))
        lines.push_back(line);
    EXPECT_FALSE(timedOut);
    return lines;
}

TEST(ProcessToolFactory, LinesOfBothStreamsEnvironmentDirectoryAndResult)
{
    TempDir tmp("dz-tools");
    ProcessToolFactory factory;
    ToolCommand c = shell("echo \"$DZ_ONE $DZ_TWO\"; pwd; echo oops >&2; exit 3");
    c.environment = {{String("DZ_ONE"), String("first")}, {String("DZ_TWO"), String("second")}};
    c.workingDirectory = String(tmp.path());
    std::unique_ptr<ToolProcess> tool = factory.start(c);
    // The line written to the error stream arrives through the same readLine as the others, since
    // separateStderr was not set.
    EXPECT_EQ((std::vector<std::string>{"first second", tmp.path(), "oops"}), linesOf(*tool));
    EXPECT_EQ(3, tool->wait());
    // The server's own environment is left as it was.
    EXPECT_EQ(nullptr, std::getenv("DZ_ONE"));
}

TEST(ProcessToolFactory, ReplacedVariableIsPassedOnce)
{
    ::setenv("DZ_FACTORY_VALUE", "server", 1);
    ProcessToolFactory factory;
    // grep counts the entries of that name in the child's environment. Adding the new value beside
    // the inherited one would give 2, which the echo alone would not reveal.
    ToolCommand c = shell("env | grep -c '^DZ_FACTORY_VALUE='; echo $DZ_FACTORY_VALUE");
    c.environment = {{String("DZ_FACTORY_VALUE"), String("child")}};
    std::unique_ptr<ToolProcess> tool = factory.start(c);
    EXPECT_EQ((std::vector<std::string>{"1", "child"}), linesOf(*tool));
    EXPECT_EQ(0, tool->wait());
    EXPECT_STREQ("server", std::getenv("DZ_FACTORY_VALUE"));
    ::unsetenv("DZ_FACTORY_VALUE");
}

TEST(ProcessToolFactory, SeparateErrorStreamLeavesTheOutputForTheNextTool)
{
    ProcessToolFactory factory;
    ToolCommand first = shell("echo data; echo progress >&2");
    // With the error stream kept apart, readLine on the producer yields only "progress", and
    // "data" stays in the output for another reader.
    first.separateStderr = true;
    std::unique_ptr<ToolProcess> producer = factory.start(first);
    ToolCommand second = shell("read x; echo got $x");
    // The output has to be taken before the second tool starts, because it becomes that tool's
    // standard input.
    second.stdinFd = producer->takeOutput();
    std::unique_ptr<ToolProcess> consumer = factory.start(second);
    EXPECT_EQ((std::vector<std::string>{"progress"}), linesOf(*producer));
    EXPECT_EQ((std::vector<std::string>{"got data"}), linesOf(*consumer));
    EXPECT_EQ(0, producer->wait());
    EXPECT_EQ(0, consumer->wait());
}

TEST(ProcessToolFactory, SilenceIsToldAndTheToolStopped)
{
    ProcessToolFactory factory;
    // exec turns the shell into sleep, so the stop further down hits the sleeping process itself
    // and no child is left behind.
    std::unique_ptr<ToolProcess> tool = factory.start(shell("echo begun; exec sleep 30"));
    bool timedOut = false;
    EXPECT_STREQ("begun", tool->readLine(5, timedOut));
    // -1 means that the tool is still running; a wait of 0 seconds only asks.
    EXPECT_EQ(-1, tool->waitWithin(0));
    EXPECT_EQ(nullptr, tool->readLine(1, timedOut));
    EXPECT_TRUE(timedOut);
    tool->stop();
    // Death by a signal is reported as 1000 plus its number, 1015 for SIGTERM, which no exit code
    // from 0 to 255 can equal.
    EXPECT_EQ(1000 + SIGTERM, tool->wait());
}

// A program that cannot be executed does not make start() fail. The caller gets a process as
// usual, which ends without a line, and learns of the failure from the result 128.
TEST(ProcessToolFactory, ProgramThatCannotRunIsAStartedToolWithResult128)
{
    ProcessToolFactory factory;
    ToolCommand c;
    c.tool = "none";
    c.program = "/nonexistent/dz-tool";
    c.logArgs = false;
    std::unique_ptr<ToolProcess> tool = factory.start(c);
    bool timedOut = false;
    EXPECT_EQ(nullptr, tool->readLine(5, timedOut));
    EXPECT_EQ(128, tool->wait());
}

}  // namespace
