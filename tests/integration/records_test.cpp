// The record files as the running server writes them: one connects line per
// connection, and one sessions and one CDinfos line per written copy.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

const char* accountLine() { return "bob:Bd7yuoW2d3w:\n"; }  // password "secret"

std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    if (!fileExists(path))
        return lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits until the file holds `count` lines (the connection's end runs after
// the client saw its last reply).
std::vector<std::string> waitForLines(const std::string& path, size_t count, int seconds = 15)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> lines = linesOf(path);
    while (lines.size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lines = linesOf(path);
    }
    return lines;
}

void greetAndLogin(ProtocolClient& c)
{
    auto greeting = c.greeting();
    ASSERT_FALSE(greeting.empty());
    ASSERT_EQ(greeting.back(), "OK connected") << joinLines(greeting);
    ASSERT_EQ(c.reply("setProtocol 4"), "OK ");
    ASSERT_EQ(c.reply("login bob secret"), "OK LOGIN completed");
}

std::string putFile(ProtocolClient& c, const std::string& name, const std::string& bytes)
{
    c.send("putFile " + name + " " + std::to_string(bytes.size()) + " 644 1000000000");
    c.sendBytes(bytes);
    auto lines = c.readUntilFinal();
    return lines.empty() ? "" : lines.back();
}

// A whole HTTP/1.0 answer (head and body).
std::string httpGet(int port, const std::string& path)
{
    ProtocolClient raw;
    if (!raw.connect(port, false))
        return "";
    raw.sendBytes("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    std::string all;
    while (auto line = raw.readLine(10))
        all += *line + "\n";
    return all;
}

// "YYYYMMDD HH:MM:SS user(padded to 20) HH:MM:SS bytes(%10d)"
const std::regex connectsShape(
    "[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} (.{20,}) ([0-9]{2,}:[0-9]{2}:[0-9]{2}) ([ 0-9]{10,})");

TEST(RecordsServer, AConnectionAppendsOneConnectsLineWhenItEnds)
{
    ServerInstance server;
    writeFile(server.configDir() + "/accounts", accountLine());
    server.start();
    std::string connects = server.path("log/connects");
    {
        ProtocolClient c(server.port());
        greetAndLogin(c);
        EXPECT_EQ(c.reply("newSession"), "OK ");
        EXPECT_EQ(putFile(c, "/a.txt", "hello"), "OK file stored");
        EXPECT_EQ(putFile(c, "/b.txt", "abc"), "OK file stored");
        EXPECT_TRUE(linesOf(connects).empty()) << "recorded before the end";
        EXPECT_EQ(c.reply("quit"), "OK ");
    }
    auto lines = waitForLines(connects, 1);
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, connectsShape)) << lines[0];
    EXPECT_EQ(m[1].str(), "bob                 ");
    // The connection lasts well under a second, but it may cross a
    // second's boundary.
    EXPECT_TRUE(m[2].str() == "00:00:00" || m[2].str() == "00:00:01") << m[2].str();
    EXPECT_EQ(m[3].str(), "         8");

    // A client that never logs in is recorded too, as "unknown".
    {
        ProtocolClient c(server.port());
        c.greeting();
    }
    lines = waitForLines(connects, 2);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(std::regex_match(lines[1], m, connectsShape)) << lines[1];
    EXPECT_EQ(m[1].str(), "unknown             ");
    EXPECT_EQ(m[3].str(), "         0");
}

TEST(RecordsServer, TwentyConcurrentConnectionsLeaveTwentyWholeLines)
{
    ServerInstance server;
    writeFile(server.configDir() + "/accounts", accountLine());
    server.configLine("maxOpenConnections=30");
    server.start();
    constexpr int clients = 20;
    std::vector<std::thread> threads;
    for (int i = 1; i <= clients; ++i)
        threads.emplace_back([&server, i] {
            ProtocolClient c(server.port());
            greetAndLogin(c);
            EXPECT_EQ(c.reply("newSession"), "OK ");
            // Each client uploads its own number of bytes, to tell the lines apart.
            EXPECT_EQ(putFile(c, "/f", std::string(static_cast<size_t>(i) * 1000, 'x')), "OK file stored");
            EXPECT_EQ(c.reply("quit"), "OK ");
        });
    for (auto& t : threads)
        t.join();
    auto lines = waitForLines(server.path("log/connects"), clients);
    ASSERT_EQ(lines.size(), static_cast<size_t>(clients)) << readFile(server.path("log/connects"));
    std::set<long> sizes;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, connectsShape)) << line;
        EXPECT_EQ(m[1].str(), "bob                 ");
        sizes.insert(std::stol(m[3].str()));
    }
    std::set<long> expected;
    for (int i = 1; i <= clients; ++i)
        expected.insert(i * 1000L);
    EXPECT_EQ(sizes, expected);
}

// "YYYYMMDD HH:MM:SS user HH:MM:SS HH:MM:SS bytes kind result"
// The upload and the burn of the simulator (time scale 0) last seconds.
const std::regex sessionsShape(
    "[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} bob {17} 00:00:[0-9]{2} "
    "00:0[0-9]:[0-9]{2} ([0-9]+) ([A-Z?]+) (\\S+)");
const std::regex cdInfoShape("[-0-9 ]{4} +-1 +-1 +unknown +R ( *[0-9]+){3} +[0-9]+ (\\S+)");

// Needs the burning engine: until it is built the burn command says so and
// the test is skipped with that reason.
TEST(RecordsServer, ABurnAppendsOneSessionsAndOneCdInfoLinePerCopy)
{
    ServerInstance server;
    writeFile(server.configDir() + "/accounts", accountLine());
    std::string sim = server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
    ASSERT_EQ(runShell("env " + sim + " init --timescale 0"), 0);
    ASSERT_EQ(runShell("env " + sim + " autoload 1 CD-R 3"), 0);
    ASSERT_EQ(runShell("env " + sim + " autoload 2 CD-R 3"), 0);
    server.start();
    ProtocolClient c(server.port());
    greetAndLogin(c);
    ASSERT_EQ(c.reply("newSession"), "OK ");
    ASSERT_EQ(putFile(c, "/readme.txt", std::string(100000, 'r')), "OK file stored");
    ASSERT_EQ(c.reply("setCopies 2"), "OK ");
    auto lines = c.command("burnSession", 120);
    std::string final = lines.empty() ? "" : lines.back();
    if (final == "ERR the burning engine is not built yet")
        GTEST_SKIP() << final;
    ASSERT_EQ(final.rfind("OK ", 0), 0u) << joinLines(lines);

    auto sessions = waitForLines(server.path("log/sessions"), 2, 5);
    auto cdInfos = waitForLines(server.path("log/CDinfos"), 2, 5);
    ASSERT_EQ(sessions.size(), 2u) << joinLines(sessions);
    ASSERT_EQ(cdInfos.size(), 2u) << joinLines(cdInfos);
    for (const std::string& line : sessions) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, sessionsShape)) << line;
        EXPECT_GT(std::stoll(m[1].str()), 100000) << line;
        EXPECT_EQ(m[2].str(), "S") << line;
        EXPECT_EQ(m[3].str(), "OK") << line;
    }
    for (const std::string& line : cdInfos)
        EXPECT_TRUE(std::regex_match(line, cdInfoShape)) << line;

    // The status page's history shows both jobs, newest first.
    std::string status = httpGet(server.port(), "/status.json");
    ASSERT_NE(status.find("200"), std::string::npos) << status.substr(0, 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(status, m, std::regex("\"lastJobs\": \\[([^\\]]*)\\]"))) << status;
    std::string jobs = m[1].str();
    EXPECT_NE(jobs.find("\"number\": 2"), std::string::npos) << jobs;
    EXPECT_LT(jobs.find("\"number\": 2"), jobs.find("\"number\": 1")) << jobs;
    EXPECT_NE(jobs.find("\"result\": \"OK\""), std::string::npos) << jobs;
}

}  // namespace
