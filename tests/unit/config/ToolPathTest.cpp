/*
 * Checks how the path of a tool is chosen from the configuration, how log files of child processes
 * are named, and when a child's start is traced. The tests share the global configuration that the
 * fixture loads from an empty directory and then change single keys of it. The log directory is
 * set into the test's own temporary directory, so expected names can be built from it and traces
 * read back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "base/Exception.h"
#include "base/Process.h"
#include "config/Config.h"
#include "config/ToolPath.h"
#include "protocol/Server.h"
#include "TempDir.h"

namespace {

class ToolPathTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a
    // configuration that did not load.
    void SetUp() override
    {
        ::mkdir(tmp.file("etc").c_str(), 0700);
        try {
            Config::loadForTest(tmp.file("etc").c_str());
            config().setForTest("logDir", tmp.file("log").c_str());
        } catch (const Exception& e) {
            FAIL() << e.what();
        }
    }
    TempDir tmp{"dz-toolpath"};
};

// Each key is given a path containing its own name, so the result tells which key was read.
TEST_F(ToolPathTest, KeyRulesWithAndWithoutSimulation)
{
    const char* const tools[] = {"cdrecord", "cdrdao", "mkisofs", "growisofs", "dvd+rw-mediainfo", "verify"};
    for (const char* tool : tools) {
        for (const char* suffix : {"Path", "SimulationPath", "InternalPath"}) {
            std::string key = std::string(tool) + suffix;
            // Not every tool has all three keys; a negative index means there is none, and setting
            // it is left out.
            if (config().lookup(key.c_str()) >= 0)
                config().setForTest(key.c_str(), ("/bin/" + key).c_str());
        }
    }
    struct {
        const char* tool;
        bool simulation;
        const char* path;
    } cases[] = {
        {"cdrecord", false, "/bin/cdrecordInternalPath"},
        {"cdrdao", false, "/bin/cdrdaoInternalPath"},
        {"growisofs", false, "/bin/growisofsPath"},
        {"verify", false, "/bin/verifyPath"},
        {"mkisofs", false, "/bin/mkisofsInternalPath"},
        {"cdrecord", true, "/bin/cdrecordSimulationPath"},
        {"growisofs", true, "/bin/growisofsSimulationPath"},
        {"verify", true, "/bin/verifySimulationPath"},
        {"dvd+rw-mediainfo", true, "/bin/dvd+rw-mediainfoSimulationPath"},
        {"dvd+rw-mediainfo", false, "/bin/dvd+rw-mediainfoPath"},
        // No simulation key: the ordinary one.
        {"mkisofs", true, "/bin/mkisofsInternalPath"},
    };
    for (const auto& c : cases) {
        config().setForTest("simulation", c.simulation ? "on" : "off");
        EXPECT_EQ(getToolPath(c.tool).str(), c.path) << c.tool << " " << c.simulation;
    }
    try {
        getToolPath("noSuchTool");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "noSuchToolPath does not exist");
    }
}

TEST_F(ToolPathTest, ChildLogNamesCountUpFromTheConnectionStart)
{
    Server server(-1, nullptr);
    server.userName = "alice";
    struct tm tm = {};
    tm.tm_year = 2004 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 12;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_sec = 15;
    // Lets mktime decide about summer time, so the local time in the name stays 09:30:15 in any
    // zone.
    tm.tm_isdst = -1;
    server.startTime = std::mktime(&tm);
    // The counter is raised before use: 6 gives "007". Three digits are a minimum, so 999 is
    // followed by "1000".
    server.runCounter = 6;
    EXPECT_EQ(nextChildLogPath(server).str(), tmp.file("log") + "/alice/20040312093015.007");
    server.runCounter = 999;
    EXPECT_EQ(nextChildLogPath(server).str(), tmp.file("log") + "/alice/20040312093015.1000");
    EXPECT_EQ(server.runCounter, 1000);

    // A name the client chose itself stays one directory below logDir.
    server.runCounter = 0;
    // Slashes become underscores, and "." or ".." becomes a single one. The counter runs on across
    // the names, hence 001 to 003.
    const char* const names[][2] = {
        {"pc-7-../../../tmp/x", "/pc-7-.._.._.._tmp_x/20040312093015.001"},
        {"..", "/_/20040312093015.002"},
        {".", "/_/20040312093015.003"},
    };
    for (const auto& n : names) {
        server.userName = n[0];
        EXPECT_EQ(nextChildLogPath(server).str(), tmp.file("log") + n[1]) << n[0];
    }
}

TEST_F(ToolPathTest, ChildStartUpIsTracedOnRequest)
{
    config().setForTest("debug", "Process::start");
    struct {
        const char* program;
        const char* trace;
    } cases[] = {{"/bin/true", "1\n2\n3\n4\n"}, {"/nonexistent/program", "1\n2\n3\n4\n5\n"}};
    for (const auto& c : cases) {
        Process p(c.program);
        p.start(nullptr, false);
        // Waiting for the result first ensures the child has finished writing its trace.
        int result = p.getResult();
        // The second character tells the rows apart: 'b' is /bin/true with 0, while the program
        // that cannot be started gives 128 and a fifth trace line.
        EXPECT_EQ(result, c.program[1] == 'b' ? 0 : 128);
        EXPECT_EQ(readFile(tmp.file("log/childs/" + std::to_string(p.getPid()))), c.trace) << c.program;
    }
    config().setForTest("debug", "");
    Process quiet("/bin/true");
    quiet.start(nullptr, false);
    quiet.getResult();
    EXPECT_FALSE(fileExists(tmp.file("log/childs/" + std::to_string(quiet.getPid()))));
}

}  // namespace
