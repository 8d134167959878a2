// The orvanta client against servers that misbehave on purpose: silent,
// endless, or full of numbers no real server sends. The client must give
// up in bounded time and memory with a clear message, or go on, but never
// hang, bloat or crash.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Loopback.h"
#include "orvanta_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// One peer of the fake server, with the few moves a script needs.
struct Peer {
    int fd;
    const std::atomic<bool>& stopping;
    std::string pending;

    // The next line from the client; false when it has gone.
    bool readLine(std::string& line)
    {
        for (;;) {
            size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                return true;
            }
            struct pollfd p = {fd, POLLIN, 0};
            if (stopping)
                return false;
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    bool send(const std::string& text) { return !stopping && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) > 0; }
    // Sends the same text until the client goes.
    void flood(const std::string& text)
    {
        std::string block;
        while (block.size() < 65536)
            block += text;
        while (send(block)) {
        }
    }
    // Reads (and drops) what the client sends until it goes.
    void silence()
    {
        std::string line;
        while (readLine(line)) {
        }
    }
    // Answers OK to every line until the client goes (closeSession, quit).
    void agree()
    {
        std::string line;
        while (readLine(line) && send("OK \n")) {
        }
    }
    // The greeting of an anonymous server and the answer to setProtocol.
    bool greet()
    {
        std::string line;
        return readLine(line) && send("INFO DORizuver 2.6.6\nHINT anonymousUse\nOK connected\n") && readLine(line) &&
               send("OK \n");
    }
};

// A listener on a loopback port that runs the script on every connection.
class FakeServer {
public:
    explicit FakeServer(std::function<void(Peer&)> script) : script(std::move(script))
    {
        listener = listenLoopback(port);
        thread = std::thread([this] { serve(); });
    }
    ~FakeServer()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }
    int port = 0;

private:
    void serve()
    {
        while (!stopping) {
            struct pollfd p = {listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            Peer peer{fd, stopping, {}};
            script(peer);
            ::close(fd);
        }
    }
    std::function<void(Peer&)> script;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

struct Case {
    const char* name;
    std::function<void(Peer&)> script;
    std::vector<std::string> args;
    int status;
    const char* message;
};

TEST(HostileServer, SilentOrEndlessServersAreGivenUpWithAClearMessage)
{
    const std::vector<Case> cases = {
        {"silent from the start", [](Peer& p) { p.silence(); }, {"sessions"}, 3, "sent nothing for 1 seconds"},
        {"silent after the greeting",
         [](Peer& p) {
             if (p.greet())
                 p.silence();
         },
         {"sessions"},
         1,
         "sent nothing for 1 seconds"},
        {"silent before a job begins",
         [](Peer& p) {
             if (p.greet())
                 p.silence();
         },
         {"blank"},
         1,
         "sent nothing for 1 seconds"},
        {"endless greeting", [](Peer& p) { p.flood("HINT feature\n"); }, {"sessions"}, 3, "more than 10000 lines"},
        {"a greeting line without end", [](Peer& p) { p.flood("x"); }, {"sessions"}, 3, "longer than 64 KB"},
        {"endless status page",
         [](Peer& p) {
             if (p.send("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"))
                 p.flood("[");
         },
         {"status"},
         1,
         "larger than 16 MB"},
        {"endless status head",
         [](Peer& p) {
             if (p.send("HTTP/1.0 200 OK\r\n"))
                 p.flood("X-Header: x\r\n");
         },
         {"status"},
         1,
         "more than 200 header lines"},
        {"silent status page", [](Peer& p) { p.silence(); }, {"status"}, 3, "sent nothing for 1 seconds"},
    };
    for (const Case& c : cases) {
        FakeServer fake(c.script);
        Orvanta orvanta(fake.port, false);
        orvanta.env.push_back("ORVANTA_TIMEOUT=1");
        auto start = Clock::now();
        RunResult r = orvanta.run(c.args);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_LT(seconds, 30) << c.name;
    }
}

TEST(HostileServer, AJobThatHasBegunIsNeverGivenUpForBeingQuiet)
{
    FakeServer fake([](Peer& p) {
        std::string line;
        if (!p.greet() || !p.readLine(line) || !p.send("HINT writer reserved\n"))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (p.send("OK TOC blanked\n"))
            p.agree();
    });
    Orvanta orvanta(fake.port, false);
    orvanta.env.push_back("ORVANTA_TIMEOUT=1");
    RunResult r = orvanta.run({"blank"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Lines no real server sends, each parsed as if it were a real one.
const char* const hostileLines =
    "HINT KByte -9223372036854775808\n"
    "HINT KByte 99999999999999999999999\n"
    "HINT percentDone inf\n"
    "HINT percentDone nan\n"
    "HINT percentDone 1e308\n"
    "HINT percentDone -5\n"
    "HINT percentDone 100000\n"
    "HINT Track 01: -9223372036854775808 of 99999999999999999999 MB\n"
    "HINT Track 99999999999: 5 of 10\n"
    "HINT rank 99999999999999999999\n"
    "HINT rank -3\n"
    "199 W99999999999999999999 x\n"
    "199 99999999999 writing\n"
    "199 -5 writing\n"
    "99999999999999999999 text\n"
    "199 W1 1 writing 37%\n"
    "HINT cdrecord started\n"
    "HINT percentDone 50\n";

TEST(HostileServer, HostileNumbersNeitherCrashNorMisleadTheDisplay)
{
    FakeServer fake([](Peer& p) {
        std::string line;
        if (!p.greet() || !p.readLine(line) || !p.send(hostileLines) || !p.send("OK TOC blanked\n"))
            return;
        p.agree();
    });
    Orvanta orvanta(fake.port, false);
    orvanta.env.push_back("ORVANTA_TIMEOUT=5");
    RunResult plain = orvanta.run({"blank"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("runtime error"), std::string::npos) << plain.err;
    // The lines that make sense are shown; the others leave no trace.
    EXPECT_NE(plain.err.find("writer 1: writing 37%"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("blanking 50%"), std::string::npos) << plain.err;
    for (const char* nonsense : {"inf", "nan", "-9223", "99999", "-5", "writer 0"})
        EXPECT_EQ(plain.err.find(nonsense), std::string::npos) << nonsense << "\n" << plain.err;
    int status = -1;
    std::string screen = runOnTerminal(orvanta, {"blank"}, status);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(screen.find("runtime error"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("basic_string"), std::string::npos) << screen;
}

}  // namespace
