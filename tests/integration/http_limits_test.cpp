// Browsers that do not finish their request: the request time-out closes
// them, the bound on connections in dispatch or over HTTP turns the excess
// away with a 503 page, and clients are served all the while.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "Loopback.h"
#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

int connectTo(int port, const char* source = nullptr) { return connectLoopback(port, source); }

// The n-th of the many loopback addresses a test acts from: 127.0.1.1,
// 127.0.1.2 ... (none of them the usual 127.0.0.1).
std::string peer(int n) { return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250); }

void sendText(int fd, const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

// Everything the server sends until it closes, or until `seconds` pass
// (then `closed` is false).
std::string readUntil(int fd, std::chrono::steady_clock::time_point deadline, bool* closed = nullptr)
{
    std::string text;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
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
// connection the kernel had to retry would start late.
std::vector<int> openHeads(ServerInstance& server, int n, const std::string& head)
{
    std::vector<int> fds;
    for (int i = 1; i <= n; ++i) {
        int fd = connectTo(server.port());
        EXPECT_GE(fd, 0);
        if (fd < 0)
            break;
        sendText(fd, head);
        fds.push_back(fd);
        EXPECT_TRUE(server.waitForLog("Connection " + std::to_string(i) + " accepted\n"));
    }
    return fds;
}

TEST(HTTPLimits, UnfinishedHeadsAreClosedAfterTheTimeOutWhileAClientIsServed)
{
    ServerInstance server;
    server.setEnv("DORizuverHTTPTimeout", "5");
    server.configLine("logLevel=4");
    server.start();
    // No empty line: each head goes on, as far as the server can tell.
    std::vector<int> heads = openHeads(server, 50, "GET /status.html HTTP/1.0\r\nHost: x\r\n");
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

TEST(HTTPLimits, ConnectionsBeyondTheBoundGetA503PageAndLaterOnesAreServed)
{
    ServerInstance server;
    server.setEnv("DORizuverHTTPTimeout", "5");
    server.configLine("maxOpenConnections=2");  // the bound is then its floor, 64
    server.configLine("logLevel=4");
    server.start();
    std::vector<int> heads = openHeads(server, 64, "GET / HTTP/1.0\r\n");
    ASSERT_EQ(heads.size(), 64u);

    int extra = connectTo(server.port());
    ASSERT_GE(extra, 0);
    sendText(extra, "GET / HTTP/1.0\r\n\r\n");
    bool closed = false;
    std::string page = readToEnd(extra, 10, &closed);
    ::close(extra);
    EXPECT_TRUE(closed);
    EXPECT_EQ(page.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<h1>Error 503: Service Unavailable</h1>"), std::string::npos) << page;
    EXPECT_TRUE(server.waitForLog("too many connections at once: connection refused"));

    for (int fd : heads) {
        readToEnd(fd, 15);
        ::close(fd);
    }
    // With the slow ones gone, a browser is answered again.
    std::string answer;
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        sendText(fd, "GET / HTTP/1.0\r\n\r\n");
        answer = readToEnd(fd, 10);
        ::close(fd);
        if (answer.find(" 503 ") == std::string::npos)
            break;
        usleep(100 * 1000);
    }
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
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
        EXPECT_NE(page.find("<argument>arg" + std::to_string(i) + "</argument>\n\t\t<argument>more</argument>\n\t\t"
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
    std::string other = httpExchange(server.port(), "GET /Quillet/Quillet.jnlp HTTP/1.0\r\n\r\n", 10, peer(starts).c_str());
    EXPECT_EQ(httpStatusLine(other), "HTTP/1.0 200 OK");
    EXPECT_EQ(other.find("<argument>arg"), std::string::npos) << other;
    EXPECT_EQ(client.reply("noop", 10), "OK ");
}

}  // namespace
