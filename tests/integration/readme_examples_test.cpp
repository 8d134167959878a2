// The demo as a newcomer meets it: scripts/run starts its instance, then
// the commands of the README's client section and of orvanta's man page
// run exactly as they are written there, and each must succeed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Loopback.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

std::string source(const std::string& rest) { return std::string(DZ_SOURCE_DIR) + "/" + rest; }

// The indented lines of the README's section about the client: the
// commands a newcomer copies into a terminal.
std::vector<std::string> readmeCommands()
{
    std::istringstream in(readFile(source("README.md")));
    std::vector<std::string> out;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## The command-line client";
        else if (inSection && line.rfind("    ", 0) == 0)
            out.push_back(line.substr(4));
    }
    return out;
}

// The man page's EXAMPLES, with the roff escapes undone.
std::vector<std::string> manPageCommands()
{
    std::istringstream in(readFile(source("client/orvanta.1")));
    std::vector<std::string> out;
    std::string line;
    bool inExamples = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0)
            inExamples = line == ".SH EXAMPLES";
        else if (inExamples && !line.empty() && line[0] != '.')
            out.push_back(std::regex_replace(line, std::regex("\\\\-"), "-"));
    }
    return out;
}

struct DemoInstance {
    TempDir work{"dz-demo"};
    int port = ServerInstance::freePort();
    pid_t pid = -1;

    ~DemoInstance() { stop(); }
    void stop()
    {
        if (pid > 0) {
            ::kill(-pid, SIGTERM);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
        pid = -1;
    }
    std::string binDir() const
    {
        return ServerInstance::binary("orvanta").substr(0, ServerInstance::binary("orvanta").rfind('/'));
    }

    // scripts/run with the instance in work/run; true once the port answers.
    bool start()
    {
        // The paths the README names, relative to the top of the tree.
        std::string build = binDir().substr(0, binDir().rfind('/'));
        runShell("ln -s '" + build + "' '" + work.file("build") + "' && ln -s '" + source("etc") + "' '" +
                 work.file("etc") + "' && mkdir -p '" + work.file("run/etc") + "' '" + work.file("home/photos") +
                 "' '" + work.file("home/project") + "'");
        // An account for the man page's "--user ann" (password "secret").
        writeFile(work.file("run/etc/accounts"), "ann:Bd7yuoW2d3w:\n");
        return launch();
    }

    // scripts/run on the instance, on this->port; true once the port answers.
    bool launch()
    {
        std::string build = binDir().substr(0, binDir().rfind('/'));
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            std::string cmd = "RUN_DIR='" + work.file("run") + "' BUILD_DIR='" + build +
                              "' PORT=" + std::to_string(port) + " JOBS=2 exec '" + source("scripts/run") + "' >'" +
                              work.file("run.log") + "' 2>&1";
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        for (int i = 0; i < 600; ++i) {
            int fd = connectLoopback(port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // One command line, in bash, from the top of the demo's tree.
    int runLine(const std::string& line, std::string& output)
    {
        std::string env = "export HOME='" + work.file("home") + "' PATH='" + binDir() +
                          ":/usr/bin:/bin' ORVANTA_PORT=" + std::to_string(port) +
                          " ORVANTA_PASSWORD=secret DORizuverSimulation='" + work.file("run/sim") + "'; ";
        writeFile(work.file("line.sh"), env + "cd '" + work.path() + "' && " + line + "\n");
        int status = 0;
        // A command that hangs fails here instead of holding the suite.
        output = captureShell("timeout 60 bash '" + work.file("line.sh") + "' 2>&1", &status);
        return status;
    }
};

TEST(ReadmeExamples, EveryCommandOfTheReadmeAndTheManPageRunsAsWritten)
{
    DemoInstance demo;
    ASSERT_TRUE(demo.start()) << readFile(demo.work.file("run.log"));
    std::string config = readFile(demo.work.file("run/etc/config"));
    EXPECT_NE(config.find("MP3decoding=on"), std::string::npos) << config;
    EXPECT_NE(config.find("oggDecoding=on"), std::string::npos) << config;

    // What the man page's examples name: photos, MP3 tracks, a project.
    writeFile(demo.work.file("home/photos/a.jpg"), std::string(5000, 'j'));
    writeFile(demo.work.file("home/project/notes.txt"), "notes\n");
    ASSERT_EQ(runShell("cd '" + demo.work.path() + "' && sox -n -r 44100 -c 2 t1.wav synth 1 sine 440 && " +
                       "lame --quiet t1.wav one.mp3 && cp one.mp3 two.mp3 && rm t1.wav"),
              0);

    // The simulated drives at a hundredth of their real time: the commands
    // stay as written, the suite stays quick.
    std::string output;
    ASSERT_EQ(demo.runLine("build/bin/drivesim timescale 0.01", output), 0) << output;

    std::vector<std::string> lines = readmeCommands();
    ASSERT_GE(lines.size(), 3u) << "the README's client section lost its commands";
    std::vector<std::string> man = manPageCommands();
    ASSERT_GE(man.size(), 3u) << "the man page lost its examples";
    lines.insert(lines.end(), man.begin(), man.end());
    for (const std::string& line : lines) {
        int status = demo.runLine(line, output);
        EXPECT_EQ(status, 0) << line << "\n" << output;
        EXPECT_EQ(output.find("This is the contents of"), std::string::npos) << line << "\n" << output;
    }

    // A second scripts/run on the running instance refuses, and says why.
    int status = 0;
    std::string second =
        captureShell("RUN_DIR='" + demo.work.file("run") + "' PORT=" + std::to_string(ServerInstance::freePort()) +
                         " '" + source("scripts/run") + "' 2>&1",
                     &status);
    EXPECT_NE(status, 0) << second;
    EXPECT_NE(second.find("already runs"), std::string::npos) << second;

    // Once it has stopped, PORT moves the existing instance.
    demo.stop();
    demo.port = ServerInstance::freePort();
    ASSERT_TRUE(demo.launch()) << readFile(demo.work.file("run.log"));
    EXPECT_NE(readFile(demo.work.file("run/etc/config")).find("portNo=" + std::to_string(demo.port)),
              std::string::npos);
}

}  // namespace
