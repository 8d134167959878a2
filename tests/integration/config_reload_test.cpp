// The configuration reload in a running server: a saved configuration page
// asks for it, it waits for the last client to leave, and a failed one
// refuses clients until a later reload succeeds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "HttpClient.h"
#include "ProtocolClient.h"
#include "ServerInstance.h"

namespace {

// Saves the server page with an unchanged setting: the save asks for a
// reload.
void saveConfigPage(ServerInstance& server)
{
    std::string password = readFile(server.configDir() + "/password");
    std::string page =
        httpPost(server.port(), "/config/server.html", "password=" + password + "&maxMBytesPerSession=800");
    ASSERT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
}

std::string finalGreeting(int port)
{
    ProtocolClient c(port);
    std::vector<std::string> lines = c.greeting();
    return lines.empty() ? "" : lines.back();
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(ConfigReload, SpoolDirectoryGoneRefusesClientsUntilItIsBack)
{
    ServerInstance server;
    server.configLine("logLevel=2");
    server.start();
    ASSERT_EQ(finalGreeting(server.port()), "OK connected");

    ASSERT_EQ(::rmdir(server.path("spool").c_str()), 0);
    saveConfigPage(server);
    ASSERT_TRUE(server.waitForLog("reload(): spoolDir " + server.path("spool") + " does not exist"));
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(finalGreeting(server.port()), "ERR Server Configuration Error - see http://" + std::string(host) + ":" +
                                                std::to_string(server.port()) + "/ for details");

    ASSERT_EQ(::mkdir(server.path("spool").c_str(), 0755), 0);
    saveConfigPage(server);
    ASSERT_TRUE(server.waitForLog("Config::reload() finished"));
    EXPECT_EQ(finalGreeting(server.port()), "OK connected");
}

TEST(ConfigReload, AReloadWaitsForTheLastClient)
{
    ServerInstance server;
    server.configLine("logLevel=3");
    server.start();
    ASSERT_TRUE(server.waitForLog("Config::reload() finished"));
    ProtocolClient first(server.port());
    ASSERT_EQ(first.greeting().back(), "OK connected");
    ProtocolClient second(server.port());
    ASSERT_EQ(second.greeting().back(), "OK connected");

    saveConfigPage(server);
    EXPECT_EQ(first.reply("noop"), "OK ");
    first.close();
    // One client is still there: the reload keeps waiting.
    EXPECT_EQ(second.reply("noop"), "OK ");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(countOf(server.output(), "Config::reload() started"), 1u);
    second.close();
    for (int i = 0; i < 200 && countOf(server.output(), "Server::~Server terminated") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string log = server.output();
    EXPECT_EQ(countOf(log, "Config::reload() started"), 2u) << log;
    // The waiting reload runs as the last connection ends, after the first
    // one's end and before the last one's end is logged.
    size_t post = log.find("\"POST /config/server.html HTTP/1.0\" 200");
    size_t firstEnd = log.find("Server::~Server terminated");
    size_t reload = log.rfind("Config::reload() started");
    size_t lastEnd = log.rfind("Server::~Server terminated");
    EXPECT_LT(post, firstEnd);
    EXPECT_LT(firstEnd, reload);
    EXPECT_LT(reload, lastEnd);
    EXPECT_EQ(finalGreeting(server.port()), "OK connected");
}

std::string configurationError(int port)
{
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    return "ERR Server Configuration Error - see http://" + std::string(host) + ":" + std::to_string(port) +
           "/ for details";
}

// A drive that stops answering during a reload: the tool run is given up
// after the reload's time for it and fails the reload with its name, and
// while it hangs new clients are still answered at once.
struct HungTool {
    const char* fault;
    const char* message;  // a regular expression for the log line
};

class ConfigReloadHang : public ::testing::TestWithParam<HungTool> {};

TEST_P(ConfigReloadHang, FailsTheReloadWhileNewClientsAreAnswered)
{
    using Clock = std::chrono::steady_clock;
    ServerInstance server;
    server.configLine("logLevel=2");
    server.setEnv("DORizuverReloadToolSeconds", "3");
    server.start();
    ASSERT_TRUE(server.waitForLog("Config::reload() finished"));
    ASSERT_EQ(runShell("env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim") + " fault 1 " +
                       GetParam().fault + " 20"),
              0);

    std::thread saving([&] { saveConfigPage(server); });  // the save runs the reload
    ASSERT_TRUE(server.waitForLog("Config::reload() started", 10, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto asked = Clock::now();
    std::vector<std::string> greeting = ProtocolClient(server.port()).greeting(10);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    ASSERT_FALSE(greeting.empty()) << "no greeting while the reload runs";
    EXPECT_TRUE(greeting.back() == configurationError(server.port()) || greeting.back() == "OK connected")
        << greeting.back();
    saving.join();

    std::regex failed(std::string("reload\\(\\): ") + GetParam().message);
    EXPECT_TRUE(std::regex_search(server.output(), failed)) << server.output();
    EXPECT_EQ(finalGreeting(server.port()), configurationError(server.port()));
    // The drive answers again: the next reload finds it.
    saveConfigPage(server);
    EXPECT_EQ(finalGreeting(server.port()), "OK connected");
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ConfigReloadHang,
    ::testing::Values(HungTool{"scanhang", "\"[^\"]*cdrecord-dummy -scanbus\" did not finish within 3 seconds"},
                      HungTool{"inqhang", "\"[^\"]*cdrecord-dummy [^\"]*-inq\" did not finish within 3 seconds"}),
    [](const ::testing::TestParamInfo<HungTool>& info) { return std::string(info.param.fault); });

// A server that runs as a user who may not use its files: the first such
// file stops the reload, and the configuration pages say what to type.
TEST(ConfigReload, AServerUserWithoutAccessIsToldWhatToType)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the server as another user";
    ServerInstance server;
    ::chmod(server.dir().c_str(), 0755);
    writeFile(server.configDir() + "/config-root", "user=nobody\ngroup=nogroup\n");
    server.start();
    std::string accounts = server.configDir() + "/accounts";
    std::string message = "The user \"nobody\" cannot read and/or write the accounts \"" + accounts + "\"";
    ASSERT_TRUE(server.waitForLog("reload(): " + message));
    std::vector<std::string> greeting = ProtocolClient(server.port()).greeting();
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back().rfind("ERR Server Configuration Error - see http://", 0), 0u);

    std::string page = httpBody(httpGet(server.port(), "/config/error/help.html"));
    EXPECT_NE(page.find("chown nobody " + accounts), std::string::npos) << page;
}

}  // namespace

namespace {

// What the reload found is logged at level 1: each drive by its kind, and
// with no writer what to check.
TEST(ConfigReload, TheLogNamesTheDrivesFoundAndWhatToCheckWithoutWriters)
{
    {
        ServerInstance server;
        server.start();
        ASSERT_EQ(finalGreeting(server.port()), "OK connected");
        EXPECT_TRUE(server.waitForLog("L1 CD-ROM used: \"SIMUL CD-ROM R48 1.00\"")) << server.output();
        EXPECT_TRUE(server.waitForLog("L1 CD-writer used: \"SIMUL DVD-RW/DVD+RW W1 1.00\""));
        EXPECT_TRUE(server.waitForLog("L1 CD-writer used: \"SIMUL DVD-RW/DVD+RW W2 1.00\""));
        EXPECT_EQ(server.output().find("CD-writer used: \"SIMUL CD-ROM"), std::string::npos) << server.output();
    }
    ServerInstance server;
    ASSERT_EQ(runShell("DORizuverSimulation='" + server.path("sim") + "' " + ServerInstance::binary("drivesim") +
                       " init --empty --timescale 0 >/dev/null"),
              0);
    server.start();
    EXPECT_EQ(finalGreeting(server.port()).rfind("ERR Server Configuration Error", 0), 0u);
    EXPECT_TRUE(
        server.waitForLog("L1 no CD or DVD writer found (0 drives): check that a writer is connected and "
                          "switched on, that its device (/dev/sr0, ...) exists and that the server's user may "
                          "open it, and that cdrecordPath names a working cdrecord; without drives, "
                          "simulation=on runs the drive simulator"))
        << server.output();
}

}  // namespace
