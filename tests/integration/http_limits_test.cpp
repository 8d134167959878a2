// Browsers that do not finish their request: the request time-out closes
// them, the bound on connections in dispatch or over HTTP turns the excess
// away with a 503 page, and clients are served all the while.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "disc_world.h"
#include "Loopback.h"
#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

int connectTo(int port, const char* source = nullptr) { return connectLoopback(port, source); }

// The n-th of the many loopback addresses a test acts from: 127.0.1.1,
// 127.0.1.2 ... (none of them the usual 127.0.0.1).
std::string peer(int n) { return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250); }

void sendText(int fd, const std::string& text)
{
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything the server sends until it closes, or until `seconds` pass
// (then `closed` is false).
std::string readUntil(int fd, std::chrono::steady_clock::time_point deadline, bool* closed = nullptr)
{
    std::string text;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        // Past the deadline what has arrived is still taken.
        if (::poll(&p, 1, std::max(0, static_cast<int>(left.count()))) <= 0) {
            if (closed)
                *closed = false;
            return text;
        }
        char block[4096];
        ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            return text;
        }
        text.append(block, static_cast<size_t>(n));
    }
}

std::string readToEnd(int fd, int seconds, bool* closed = nullptr)
{
    return readUntil(fd, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), closed);
}

bool stillOpen(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

// Opens `n` connections that each send `head`, one after the other once the
// server has taken the previous one: the listen queue is short, and a
// connection the kernel had to retry would start late. Connection i comes
// from source(i); `accepted` counts the server's connections so far.
std::vector<int> openHeads(ServerInstance& server, int n, const std::string& head,
                           const std::function<std::string(int)>& source, int& accepted)
{
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
        int fd = connectTo(server.port(), source(i).c_str());
        EXPECT_GE(fd, 0);
        if (fd < 0)
            break;
        sendText(fd, head);
        fds.push_back(fd);
        EXPECT_TRUE(server.waitForLog("Connection " + std::to_string(++accepted) + " accepted\n"));
    }
    return fds;
}

// Reads what each connection gets within `seconds` altogether; counts those
// answered with a 503 page and those closed without a word.
struct Outcome {
    int refused = 0;
    int closedSilently = 0;
    int open = 0;
};
Outcome outcomeOf(const std::vector<int>& fds, int seconds)
{
    Outcome o;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int fd : fds) {
        bool closed = false;
        std::string answer = readUntil(fd, deadline, &closed);
        if (answer.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0) == 0)
            ++o.refused;
        else if (closed && answer.empty())
            ++o.closedSilently;
        else if (!closed)
            ++o.open;
        ::close(fd);
    }
    return o;
}

int linesWith(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(HTTPLimits, UnfinishedHeadsAreClosedAfterTheTimeOutWhileAClientIsServed)
{
    ServerInstance server;
    server.setEnv("DORizuverHTTPTimeout", "5");
    server.configLine("logLevel=4");
    server.start();
    // No empty line: each head goes on, as far as the server can tell. Each
    // from an address of its own, none beyond its address's share.
    int accepted = 0;
    std::vector<int> heads = openHeads(server, 50, "GET /status.html HTTP/1.0\r\nHost: x\r\n", peer, accepted);
    ASSERT_EQ(heads.size(), 50u);
    ProtocolClient client(server.port());
    auto greeting = client.greeting(10);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");
    EXPECT_EQ(client.reply("noop", 10), "OK ");
    int openWhileServed = 0;
    for (int fd : heads)
        openWhileServed += stillOpen(fd) ? 1 : 0;
    EXPECT_EQ(openWhileServed, 50);
    for (int fd : heads) {
        bool closed = false;
        std::string answer = readToEnd(fd, 15, &closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer, "");  // a broken request gets no response
        ::close(fd);
    }
    EXPECT_TRUE(server.waitForLog("Exception: timeout"));
    EXPECT_EQ(client.reply("noop", 10), "OK ");
}

// A peer that sends its head a byte at a time is closed at the time-out all
// the same, and is not drained afterwards: the server lets go of the
// connection, so the bytes it keeps sending are refused.
TEST(HTTPLimits, ATricklingHeadIsClosedAtTheTimeOut)
{
    ServerInstance server;
    server.setEnv("DORizuverHTTPTimeout", "2");
    server.start();
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    sendText(fd, "GET / HTTP/1.0\r\nX-Slow: ");
    auto start = std::chrono::steady_clock::now();
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() - start < std::chrono::seconds(12)) {
        refused = ::send(fd, "a", 1, MSG_NOSIGNAL) != 1;
        usleep(100 * 1000);
    }
    ::close(fd);
    EXPECT_TRUE(refused);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_TRUE(server.waitForLog("Exception: timeout"));
}

// The browsers' budget: 16 addresses with 8 unfinished heads each fill it;
// one more browser gets a 503 page, a client is served all the while, and
// once the heads are gone a browser is answered again.
TEST(HTTPLimits, BrowsersBeyondTheirBudgetGetA503PageAndClientsAreServed)
{
    ServerInstance server;
    server.setEnv("DORizuverHTTPTimeout", "5");
    server.configLine("maxOpenConnections=2");  // the browsers' bound is then its floor, 128
    server.configLine("logLevel=4");
    server.start();
    int accepted = 0;
    std::vector<int> heads = openHeads(
        server, 128, "GET / HTTP/1.0\r\n", [](int i) { return peer(i % 16); }, accepted);
    ASSERT_EQ(heads.size(), 128u);

    std::string page = httpExchange(server.port(), "GET / HTTP/1.0\r\n\r\n", 10, peer(200).c_str());
    EXPECT_EQ(page.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<h1>Error 503: Service Unavailable</h1>"), std::string::npos) << page;
    EXPECT_TRUE(server.waitForLog("too many browsers at once from " + peer(200) + ": 503 Service Unavailable"));
    ProtocolClient client(server.port());
    auto greeting = client.greeting(10);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");

    Outcome held = outcomeOf(heads, 15);
    EXPECT_EQ(held.closedSilently, 128);
    // With the slow ones gone, a browser is answered again.
    std::string answer;
    for (int attempt = 0; attempt < 50; ++attempt) {
        answer = httpExchange(server.port(), "GET / HTTP/1.0\r\n\r\n", 10, peer(200).c_str());
        if (answer.find(" 503 ") == std::string::npos)
            break;
        usleep(100 * 1000);
    }
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(client.reply("noop", 10), "OK ");
}

// Slowloris from one address: 100 heads that never end. The address keeps
// eight of them; the rest get a 503 page at once (logged once a second, not
// once a connection). Meanwhile a client of the same address and one of
// another log in and burn, a silent client is greeted, a browser gets the
// status page; the eight are closed once the head's own time is up.
TEST(HTTPLimits, HeldHeadsFromOneAddressLockNobodyOut)
{
    ServerInstance server;
    disctest::DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    disctest::startDiscServer(server, world);
    auto started = std::chrono::steady_clock::now();
    int accepted = 0;
    const std::string attacker = "127.0.0.2";
    std::vector<int> heads = openHeads(
        server, 100, "GET / HTTP/1.0\r\nHost: x", [&](int) { return attacker; }, accepted);
    ASSERT_EQ(heads.size(), 100u);

    // The 503 pages of a burst are logged once a second, not once a connection.
    auto opening = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    int logged = linesWith(server.output(), "too many unfinished requests from 127.0.0.2: 503 Service Unavailable");
    EXPECT_GE(logged, 1);
    // The seconds of the clock that the opening touched.
    EXPECT_LE(logged, opening.count() / 1000 + 2);

    ProtocolClient silent(server.port(), false, attacker.c_str());
    ProtocolClient neighbour(server.port(), true, attacker.c_str());
    auto greeting = neighbour.greeting(10);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");
    EXPECT_EQ(neighbour.reply("setProtocol 4"), "OK ");
    EXPECT_EQ(neighbour.reply("login bob secret"), "OK LOGIN completed");
    auto c = disctest::loggedIn(server);
    EXPECT_EQ(c->reply("newSession probe"), "OK ");
    EXPECT_EQ(disctest::finalOf(disctest::withBytes(*c, "putFile /a.txt 5 644 1000000000", "hello")), "OK file stored");
    auto burn = c->command("burnSession", 120);
    EXPECT_EQ(burn.empty() ? "" : burn.back(), "OK cdrecord success") << joinLines(burn);
    for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        EXPECT_EQ(httpStatusLine(httpExchange(server.port(), "GET /status.html HTTP/1.0\r\n\r\n", 10, source)),
                  "HTTP/1.0 200 OK")
            << source;
    greeting = silent.greeting(15);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");

    Outcome o = outcomeOf(heads, 25);
    EXPECT_EQ(o.refused, 92);
    EXPECT_EQ(o.closedSilently, 8);
    EXPECT_EQ(o.open, 0);
    // Closed by the head's time (10 s), long before the request's (60 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
    EXPECT_TRUE(server.waitForLog("Exception: timeout"));
}

// Silent connections of one address hold at most eight places in dispatch;
// the others are turned away, while a silent client of another address is
// greeted as ever.
TEST(HTTPLimits, SilentConnectionsOfOneAddressAreFewAndOthersAreGreeted)
{
    ServerInstance server;
    server.configLine("maxOpenConnections=30");
    server.configLine("logLevel=4");
    server.start();
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        int fd = connectTo(server.port(), "127.0.0.4");
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    ProtocolClient other(server.port(), false, "127.0.0.5");
    auto greeting = other.greeting(20);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");
    int refused = 0;
    int greeted = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int fd : silent) {
        std::string answer = readUntil(fd, deadline);
        refused += answer.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0) == 0 ? 1 : 0;
        greeted += answer.find("OK connected\n") != std::string::npos ? 1 : 0;
        ::close(fd);
    }
    EXPECT_EQ(refused, 12);
    EXPECT_EQ(greeted, 8);
    EXPECT_LE(linesWith(server.output(), "too many connections waiting at once from 127.0.0.4"), 3);
}

// Web Start: every start hands its arguments over and is answered at once,
// however many browsers start the client program together; the arguments
// stay with the address that sent them. Meanwhile a client and a browser
// are served as usual.
TEST(HTTPLimits, SeventyWebStartsAreAnsweredTogetherEachWithItsOwnArguments)
{
    ServerInstance server;
    server.configLine("logLevel=4");
    server.start();
    const int starts = 70;
    std::vector<int> fds;
    for (int i = 0; i < starts; ++i) {
        int fd = connectTo(server.port(), peer(i).c_str());
        ASSERT_GE(fd, 0) << peer(i);
        sendText(fd, "GET /Quillet/Quillet.jnlp?arg" + std::to_string(i) + "&more HTTP/1.0\r\nHost: h\r\n\r\n");
        fds.push_back(fd);
    }
    ProtocolClient client(server.port());
    auto greeting = client.greeting(10);
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");
    EXPECT_EQ(httpStatusLine(httpGet(server.port(), "/status.html")), "HTTP/1.0 200 OK");

    // One at a time, ten seconds apart, these took minutes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int answered = 0;
    for (int i = 0; i < starts; ++i) {
        std::string page = readUntil(fds[i], deadline);
        ::close(fds[i]);
        if (page.rfind("HTTP/1.0 200 OK\r\n", 0) != 0)
            continue;
        ++answered;
        EXPECT_NE(page.find("<argument>arg" + std::to_string(i) +
                            "</argument>\n\t\t<argument>more</argument>\n\t\t"
                            "<argument>server="),
                  std::string::npos)
            << page;
    }
    EXPECT_EQ(answered, starts);

    // The start page's own request without arguments gets those its address
    // handed over; another address gets none.
    std::string again = httpExchange(server.port(), "GET /Quillet/Quillet.jnlp HTTP/1.0\r\n\r\n", 10, peer(5).c_str());
    EXPECT_NE(again.find("<argument>arg5</argument>"), std::string::npos) << again;
    EXPECT_EQ(again.find("<argument>arg6</argument>"), std::string::npos) << again;
    std::string other =
        httpExchange(server.port(), "GET /Quillet/Quillet.jnlp HTTP/1.0\r\n\r\n", 10, peer(starts).c_str());
    EXPECT_EQ(httpStatusLine(other), "HTTP/1.0 200 OK");
    EXPECT_EQ(other.find("<argument>arg"), std::string::npos) << other;
    EXPECT_EQ(client.reply("noop", 10), "OK ");
}

}  // namespace
