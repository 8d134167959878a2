// Start-up, connection dispatch and the command loop, through the real binary.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

#include "ProtocolClient.h"
#include "ServerInstance.h"

namespace {

// An empty list counts as no greeting and is tested first, since back() on an empty vector is
// undefined. A greeting that ends in an ERR line is false as well.
bool isGreetingFinal(const std::vector<std::string>& lines) { return !lines.empty() && lines.back() == "OK connected"; }

// Two clients connect side by side: one sends nothing, the other speaks at once. The delay of the
// first must not hold up the second, so both are timed from the same start.
TEST(Startup, SilentClientIsGreetedAfterTenSecondsLikeATavpClient)
{
    ServerInstance server;
    server.start();
    ProtocolClient silent(server.port(), false);
    // The clock starts after the silent client has connected, so tSlow can come out a little
    // shorter than the server's own wait. That is why the lower bound below is 9.5 seconds and not
    // 10.
    auto t0 = std::chrono::steady_clock::now();
    ProtocolClient tavp(server.port(), true);
    auto fast = tavp.greeting(5);
    auto tFast = std::chrono::steady_clock::now() - t0;
    auto slow = silent.greeting(30);
    auto tSlow = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(isGreetingFinal(fast)) << joinLines(fast);
    EXPECT_EQ(fast.front(), "INFO DORizuver Pro 2.6.6");
    // The whole lists are compared: waiting out the delay must lead to the same greeting, line for
    // line.
    EXPECT_EQ(slow, fast);
    EXPECT_LT(tFast, std::chrono::seconds(5));
    EXPECT_GE(tSlow, std::chrono::milliseconds(9500));
}

TEST(Startup, CommandLoopBasics)
{
    ServerInstance server;
    server.start();
    ProtocolClient c(server.port());
    ASSERT_TRUE(isGreetingFinal(c.greeting()));
    // An OK without text keeps the blank after the word, so the expected string ends in a space.
    EXPECT_EQ(c.reply("noop"), "OK ");
    // sendBytes puts the line ending under the test's control. With CR LF the answer must still be
    // the plain OK, so the CR may count neither as part of the command name nor as a control
    // character.
    c.sendBytes("noop\r\n");
    EXPECT_EQ(c.readUntilFinal(), std::vector<std::string>{"OK "});
    EXPECT_EQ(c.reply("noSuchCommand"), "ERR unknown command");
    // The unknown command before this left the loop running; quit is answered first, and only then
    // does the server close.
    EXPECT_EQ(c.reply("quit"), "OK ");
    EXPECT_TRUE(c.closedByPeer(15));
}

TEST(Startup, ControlCharacterEndsTheConnection)
{
    ServerInstance server;
    server.start();
    ProtocolClient c(server.port());
    ASSERT_TRUE(isGreetingFinal(c.greeting()));
    // The tab stands in the middle of the line, so the line as a whole is refused: one ERR comes
    // back and no OK for the first noop. Unlike an unknown command, this also costs the client its
    // connection.
    EXPECT_EQ(c.reply("noop\tnoop"), "ERR command contains control-characters");
    EXPECT_TRUE(c.closedByPeer(15));
}

TEST(Startup, GreetingFileLinesFollowTheBanner)
{
    ServerInstance server;
    writeFile(server.path("etc/greeting"), "Welcome to the burner\nsecond line\n");
    server.start();
    ProtocolClient c(server.port());
    auto lines = c.greeting();
    ASSERT_TRUE(isGreetingFinal(lines)) << joinLines(lines);
    std::string all = joinLines(lines);
    // joinLines ends each line with a newline, so one search checks three things: every line of
    // the file gets its own INFO, their order is kept, and nothing comes between them and the
    // final OK.
    EXPECT_NE(all.find("INFO Welcome to the burner\nINFO second line\nOK connected"), std::string::npos) << all;
}

TEST(Startup, ConnectionsBeyondTheLimitAreRefused)
{
    ServerInstance server;
    server.configLine("maxOpenConnections=2");
    server.start();
    ProtocolClient a(server.port()), b(server.port());
    // Both greetings are read before the third client connects, so the two places are certainly
    // taken by then.
    ASSERT_TRUE(isGreetingFinal(a.greeting()));
    ASSERT_TRUE(isGreetingFinal(b.greeting()));
    ProtocolClient c(server.port());
    auto lines = c.greeting();
    // front() and back() below need at least one line, hence a fatal check.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "INFO DORizuver Pro 2.6.6");
    // A refused client still gets the banner first. The number in the text is the configured
    // limit, here 2.
    EXPECT_EQ(lines.back(), "ERR 2 users (the maximum) are already connected");
    EXPECT_TRUE(c.closedByPeer(15));
    // Once one leaves, a new client is served again.
    a.reply("quit");
    a.close();
    // The place is free only once the server has dealt with the closed connection; the pause gives
    // it time for that.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ProtocolClient d(server.port());
    EXPECT_TRUE(isGreetingFinal(d.greeting()));
}

TEST(Startup, LogFileLinesAndSignals)
{
    ServerInstance server;
    server.logToFile();
    server.configLine("logLevel=4");
    server.start();
    {
        ProtocolClient c(server.port());
        ASSERT_TRUE(isGreetingFinal(c.greeting()));
        c.reply("noop");
    }
    // The command's line is awaited before the file is read, so the loop below sees a log that
    // already covers start-up and one client.
    ASSERT_TRUE(server.waitForLog("command: <noop>"));
    std::istringstream in(server.logFile());
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
        // rfind with position 0 matches only at the start of the line. Such lines carry no prefix
        // of their own and would fail the pattern.
        if (l.rfind("repeated ", 0) == 0)
            continue;
        // regex_match must cover the whole line: six digits, T with at least five digits, L with
        // the level, then the text. "120000 T01234 L1 uid = 0" would pass, while a line with T123
        // would not.
        EXPECT_TRUE(std::regex_match(l, std::regex(R"(\d{6} T\d{5,} L\d+ .*)"))) << l;
        ++lines;
    }
    // Without this count an empty log would pass, as the loop would have checked nothing.
    EXPECT_GT(lines, 2);
    std::string log = server.logFile();
    EXPECT_NE(log.find("L1 *** DORizuver Pro 2.6.6, "), std::string::npos);
    EXPECT_NE(log.find("L1 uid = "), std::string::npos);

    // SIGHUP: the log file is opened again, so a rotated-away file is left alone.
    ASSERT_EQ(::rename(server.path("log/log").c_str(), server.path("log/log.old").c_str()), 0);
    // A rename does not touch an open descriptor, so until the handler runs the server goes on
    // writing to the same file under its new name. The handler's own line is therefore looked for
    // in log.old.
    server.signal(SIGHUP);
    // Polls for up to 5 seconds (100 times 50 ms). Running out is not an error here; the check on
    // log.old further down decides.
    for (int i = 0; i < 100 && readFile(server.path("log/log.old")).find("sigHupHandler: reopening the log file") ==
                                   std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // SIGHUP also reloads the configuration; a client that comes while a
    // slow reload runs may be refused, which is not what this test is about.
    EXPECT_TRUE(server.waitForLog("Config::reload() finished"));
    {
        // The line of the first noop moved away with log.old, so a second one is needed to show
        // that the new file is written to.
        ProtocolClient c(server.port());
        ASSERT_TRUE(isGreetingFinal(c.greeting()));
        c.reply("noop");
    }
    EXPECT_TRUE(server.waitForLog("command: <noop>"));
    EXPECT_NE(readFile(server.path("log/log.old")).find("sigHupHandler: reopening the log file"), std::string::npos);

    // SIGTERM ends the server normally.
    EXPECT_EQ(server.stop(), 0);
    // Either line will do: a signal sent to a process may be delivered to any of its threads that
    // does not block it, so the handler does not always run in the main thread.
    EXPECT_TRUE(server.waitForLog("sigTermHandler: preparing for termination", 1) ||
                server.waitForLog("sigTermHandler: not main thread", 1));
}

// A signal that comes while the start-up's reload still runs (here a drive
// that takes its time over the bus scan) waits for the handlers: SIGHUP
// reopens the log and the server goes on, SIGTERM ends it in good order.
class StartupSignal : public ::testing::TestWithParam<int> {};

TEST_P(StartupSignal, DuringTheStartUpReloadWaitsForTheHandlers)
{
    const int signo = GetParam();
    ServerInstance server;
    server.configLine("logLevel=2");
    // The simulated drive gets its fault before the server starts, because the start-up reload is
    // what has to run into it. It is given the server's environment so that both work on the same
    // simulation.
    ASSERT_EQ(
        runShell("env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim") + " fault 1 scanhang 2"),
        0);
    server.start();
    // The signal may only be sent once the reload is known to have begun; sent earlier, it would
    // test a different moment.
    ASSERT_TRUE(server.waitForLog("Config::reload() started"));
    ASSERT_EQ(server.signal(signo), 0);
    if (signo == SIGHUP) {
        EXPECT_TRUE(server.waitForLog("sigHupHandler: reopening the log file"));
        // The reload SIGHUP asks for follows the start-up's own.
        EXPECT_TRUE(server.waitForLog("Config::reload() finished", 10, 2));
        // The client connects only after both reloads are over, since one that comes during a
        // reload may be refused.
        ProtocolClient c(server.port());
        EXPECT_TRUE(isGreetingFinal(c.greeting())) << server.output();
        EXPECT_TRUE(server.running());
    } else {
        EXPECT_EQ(server.waitExit(10), 0);
        EXPECT_TRUE(server.waitForLog("sigTermHandler: preparing for termination", 1) ||
                    server.waitForLog("sigTermHandler: not main thread", 1));
    }
    // Holds for both signals: the start-up reload must reach its end and not be cut short, even
    // when SIGTERM came in the middle of it.
    EXPECT_TRUE(server.waitForLog("Config::reload() finished", 1)) << "the signal came after the reload";
}

INSTANTIATE_TEST_SUITE_P(HupAndTerm, StartupSignal, ::testing::Values(SIGHUP, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // These names replace the parameter's index in the test name. They
                             // must differ from each other and consist of characters gtest allows
                             // in names.
                             return std::string(info.param == SIGHUP ? "Hangup" : "Termination");
                         });

TEST(Startup, PidFileAndBrowserRequests)
{
    ServerInstance server;
    server.start();
    // The pid file may appear a little after start() returns, so it is polled for up to 2 seconds
    // (100 times 20 ms).
    for (int i = 0; i < 100 && readFile(server.path("pid")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(server.path("pid")), std::to_string(server.pid()) + "\n");
    ProtocolClient browser(server.port(), false);
    // A browser comes to the same port as the other clients; its first line alone tells the server
    // to answer in HTTP. PUT is used to get an error page.
    browser.sendBytes("PUT / HTTP/1.0\r\n\r\n");
    auto status = browser.readLine(10);
    ASSERT_TRUE(status);
    // readLine cuts at the newline only, so the CR of the HTTP line ending is still there.
    EXPECT_EQ(*status, "HTTP/1.0 501 Not Implemented\r");
    std::string rest;
    // The loop ends when readLine has no more to give, which is when the server closes after its
    // answer. Headers and page are collected together.
    while (auto l = browser.readLine(10))
        rest += *l + "\n";
    EXPECT_NE(rest.find("<h1>Error 501: Not Implemented</h1>"), std::string::npos) << rest;
}

TEST(Startup, TavpKeepsBytesSentRightAfterTheSwitch)
{
    ServerInstance server;
    server.start();
    ProtocolClient c(server.port(), false);
    // Everything goes out in one call, so the commands can reach the server in the same read as
    // the switch line. Bytes read too far must be handed on to the command loop, or the two
    // replies below never come.
    c.sendBytes("TAVP\nnoop\nnoop\n");
    auto lines = c.greeting();
    ASSERT_TRUE(isGreetingFinal(lines)) << joinLines(lines);
    EXPECT_EQ(c.readUntilFinal(), std::vector<std::string>{"OK "});
    EXPECT_EQ(c.readUntilFinal(), std::vector<std::string>{"OK "});
}

TEST(Startup, CommandLineOptions)
{
    struct Case {
        std::string args;
        int status;
        // Only the beginning of the output is compared with this, so an entry need not repeat the
        // whole help text.
        std::string start;
    } cases[] = {
        {"-h", 0, "DORizuver Pro 2.6.6\nUsage: " + ServerInstance::binary("DORizuver") + " [options]\n"},
        {"--fg --fg --bogus", 0, "DORizuver Pro 2.6.6\n"},
    };
    for (const Case& c : cases) {
        int status = -1;
        std::string out = captureShell(ServerInstance::binary("DORizuver") + " " + c.args, &status);
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_EQ(out.substr(0, c.start.size()), c.start) << c.args;
        // Both cases must show the option list, the one with the unknown option as well.
        EXPECT_NE(out.find("\t--config=FILE\tthe configuration file to use\n\t--fg\t\tdo not go to the background\n"
                           "\t--stdout\twrite the log to stdout\n\n"),
                  std::string::npos);
    }
    int status = -1;
    // Standard input is empty, so a program that did ask for something would meet end of file and
    // not hang the test.
    std::string out = captureShell(ServerInstance::binary("DIZididev") + " </dev/null", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Usage: " + ServerInstance::binary("DIZididev") + " <userid>\n");
    // An option is no user id: the account programs explain themselves and
    // ask for no password.
    for (const char* program : {"VOVozururo", "DIZididev"}) {
        for (const char* option : {"--help", "-h"}) {
            out = captureShell(ServerInstance::binary(program) + " " + option + " </dev/null", &status);
            EXPECT_EQ(status, 0) << program << " " << option;
            // A result of 0 means the output begins with the usage line; text that merely contains
            // it further on does not pass.
            EXPECT_EQ(out.rfind("Usage: " + ServerInstance::binary(program) + " <userid>\n", 0), 0u) << out;
            EXPECT_EQ(out.find("password for"), std::string::npos) << out;
        }
        // An unknown option ends with status 1, a request for help with 0, and neither may get as
        // far as the password prompt.
        out = captureShell(ServerInstance::binary(program) + " --bogus </dev/null", &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(out.find("password for"), std::string::npos) << out;
    }
}

}  // namespace

namespace {

TEST(Startup, WithoutFgTheServerGoesToTheBackground)
{
    ServerInstance server;
    // Only the configuration is written; start() is not used, because the shell command below
    // launches the server without --fg.
    server.writeConfig();
    int status = -1;
    // The environment text is followed directly by the program's path, so it has to end in a blank
    // itself. The output is sent to /dev/null, so the process left in the background does not keep
    // the test's pipe open.
    captureShell("env " + server.shellEnvironment() + ServerInstance::binary("DORizuver") +
                     " --config=" + server.configFile() + " >/dev/null 2>&1",
                 &status);
    EXPECT_EQ(status, 0);  // the parent ends at once
    ASSERT_TRUE(ServerInstance::waitForPort(server.port(), 20));
    std::string pidText = readFile(server.path("pid"));
    int pid = std::atoi(pidText.c_str());
    // atoi gives 0 for an empty or unreadable file, and kill with pid 0 would signal the test's
    // own process group. The check has to be fatal and come before every kill.
    ASSERT_GT(pid, 0) << pidText;
    // Signal 0 delivers nothing and only tells whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    {
        ProtocolClient c(server.port());
        EXPECT_TRUE(isGreetingFinal(c.greeting()));
    }
    EXPECT_TRUE(server.waitForLog("*** DORizuver Pro 2.6.6, "));  // the log file, not a terminal
    ::kill(pid, SIGTERM);
    // The background server is not a child of the test and cannot be waited for, so its end is
    // polled, for up to 10 seconds.
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace

namespace {

// A listener on every address at port, as another program holding the
// server's port would have it.
int holdPort(int port)
{
    // Close-on-exec keeps programs started by the test from inheriting the listener. An inherited
    // copy would hold the port even after the test had closed its own.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The order matters: a failed socket() stops the chain before bind sees a negative descriptor,
    // and the descriptor is closed below only if there is one.
    if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The server started without --fg, its parent's exit status kept once it ends.
struct Daemon {
    // -1 means the parent is still running. The waiter thread writes the value while the test
    // reads it, hence the atomic.
    std::atomic<int> status{-1};
    std::thread waiter;
    Daemon(const ServerInstance& server, const std::string& env)
    {
        std::string command = "env " + server.shellEnvironment() + env + " " + ServerInstance::binary("DORizuver") +
                              " --config=" + server.configFile() + " >>'" + server.path("server.out") + "' 2>&1";
        // The command is captured by value because the local string is gone when the constructor
        // returns, while the thread still needs it. The thread also keeps a pointer to this
        // object, which therefore has to stay where it is.
        waiter = std::thread([this, command] { status = runShell(command); });
    }
    // Blocks until the parent has ended, so a test must free the port or let the parent give up
    // before the object goes out of scope. Destroying a thread that was not joined would end the
    // whole test program.
    ~Daemon() { waiter.join(); }
    bool endedWithin(int seconds)
    {
        // Twenty polls of 50 ms make one second: endedWithin(2) looks up to 40 times and returns
        // early once a status is there.
        for (int i = 0; i < seconds * 20 && status.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return status.load() >= 0;
    }
};

void stopByPidFile(const ServerInstance& server)
{
    // A missing or empty file gives 0 and the function returns, so kill is never called with 0,
    // which would hit the test's own process group.
    int pid = std::atoi(readFile(server.path("pid")).c_str());
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A server instance whose port another program holds.
struct TakenPort : ::testing::Test {
    ServerInstance server;
    // There is no TearDown for this descriptor: a test closes it itself, at the moment the port is
    // meant to become free.
    int holder = -1;
    void SetUp() override
    {
        server.logToFile();
        server.writeConfig();
        // The port is taken before any server runs; a server started afterwards is sure to find it
        // in use.
        holder = holdPort(server.port());
        ASSERT_GE(holder, 0);
    }
};

TEST_F(TakenPort, IsLoggedAtOnceAndTheParentWaitsUntilItIsBound)
{
    Daemon daemon(server, "");
    std::string expected =
        "port " + std::to_string(server.port()) + " is in use by another program: trying again once a second until ";
    EXPECT_TRUE(server.waitForLog(expected, 5));
    // Two seconds cover more than one of the server's attempts, so the parent is seen to wait
    // through a failed retry.
    EXPECT_FALSE(daemon.endedWithin(2)) << "the parent ended while the port was still taken";
    ::close(holder);
    // With a new attempt each second, ten seconds leave ample room for the bind after the port has
    // been released.
    EXPECT_TRUE(daemon.endedWithin(10));
    EXPECT_EQ(daemon.status.load(), 0);
    EXPECT_TRUE(ServerInstance::waitForPort(server.port(), 5));
    EXPECT_TRUE(server.waitForLog("port " + std::to_string(server.port()) + " bound", 5));
    stopByPidFile(server);
}

TEST_F(TakenPort, ParentEndsWithAnErrorWhenItStaysTaken)
{
    {
        // The variable is put in front of the command by env and shortens the time the server
        // keeps trying. The inner block makes the destructor join the parent while the port is
        // still held.
        Daemon daemon(server, "DORizuverBindSeconds=2");
        EXPECT_TRUE(daemon.endedWithin(15));
        EXPECT_NE(daemon.status.load(), 0);
    }
    ::close(holder);
    EXPECT_TRUE(server.waitForLog("port " + std::to_string(server.port()) + " is still in use: giving up", 1));
    // The parent's message is found here because Daemon appends both output streams to server.out.
    EXPECT_NE(server.output().find("DORizuver: cannot bind socket to port " + std::to_string(server.port())),
              std::string::npos)
        << server.output();
    stopByPidFile(server);
}

}  // namespace

namespace {

// SIGHUP, the unit's reload action, reopens the log and reloads the
// configuration file once no client is connected.
TEST(Startup, SighupReloadsTheConfiguration)
{
    ServerInstance server;
    server.logToFile();
    server.start();
    {
        ProtocolClient c(server.port());  // answered: the signal handlers are in place
        ASSERT_TRUE(isGreetingFinal(c.greeting()));
    }
    // The running server does not know this line yet. Commands are logged at level 4, so the noop
    // line awaited below shows that the file has been read again.
    writeFile(server.configFile(), readFile(server.configFile()) + "logLevel=4\n");
    server.signal(SIGHUP);
    ASSERT_TRUE(server.waitForLog("sigHupHandler: reopening the log file"));
    ASSERT_TRUE(server.waitForLog("sigHupHandler: reloading the configuration", 5));
    // Connected clients hold the reload back, so each client lives in its own block and is gone
    // before the log is looked at. If its noop was still handled with the old level, the next
    // round tries again, up to 50 times.
    for (int i = 0; i < 50; ++i) {
        {
            ProtocolClient c(server.port());
            ASSERT_TRUE(isGreetingFinal(c.greeting()));
            c.reply("noop");
        }
        if (server.waitForLog("command: <noop>", 1))
            break;
    }
    EXPECT_TRUE(server.waitForLog("command: <noop>", 1)) << server.logFile();
}

}  // namespace

namespace {

// Ctrl-C in the terminal of a server in the foreground ends it as SIGTERM
// does, and the log says so.
TEST(Startup, InterruptEndsTheServerWithALogLine)
{
    ServerInstance server;
    server.start();
    {
        ProtocolClient c(server.port());  // answered: the signal handlers are in place
        ASSERT_TRUE(isGreetingFinal(c.greeting()));
    }
    server.signal(SIGINT);
    // An exit status of 0 shows a normal end through the handler; death by the signal itself would
    // not give one.
    EXPECT_EQ(server.waitExit(10), 0);
    EXPECT_TRUE(server.waitForLog("sigIntHandler: preparing for termination", 1)) << server.output();
}

}  // namespace
