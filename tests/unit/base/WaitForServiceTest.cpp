// Waiting for a place in a queue: the rank hints the client sees, and what a
// line from the client does to the wait.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/InputStream.h"
#include "base/Queue.h"
#include "base/WaitForService.h"
#include "protocol/Server.h"

namespace {

// A connection object on one end of a socket pair; the test plays the client
// on the other end.
struct Connection {
    int fds[2] = {-1, -1};
    std::unique_ptr<InputStream> in;
    std::unique_ptr<Server> server;

    Connection()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        in = std::make_unique<InputStream>(fds[0], 4096);
        server = std::make_unique<Server>(fds[0], in.get());
    }
    ~Connection()
    {
        server.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::string clientReadLine()
    {
        std::string line;
        char ch;
        while (::read(fds[1], &ch, 1) == 1 && ch != '\n')
            line += ch;
        return line;
    }
    void clientSend(const std::string& text)
    {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), (ssize_t)text.size());
    }
};

TEST(WaitForService, RankHintsCountDownWithoutRepeats)
{
    Connection c;
    Queue q;
    for (int id : {1, 2, 3, 4})
        q.add(id);
    std::vector<std::string> seen;
    // Whoever is ahead leaves only after the waiting client saw its rank, so
    // every rank shows exactly once however slowly the wait polls.
    std::thread ahead([&] {
        for (int id : {1, 2, 3}) {
            seen.push_back(c.clientReadLine());
            q.remove(id);
        }
    });
    EXPECT_FALSE(waitForService(*c.server, q, 0, 4));
    ahead.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"HINT rank 3", "HINT rank 2", "HINT rank 1"}));
    EXPECT_EQ(q.getRank(4), 0);
}

TEST(WaitForService, WithinTheLimitThereIsNoWait)
{
    Connection c;
    Queue q;
    q.add(1);
    q.add(2);
    EXPECT_FALSE(waitForService(*c.server, q, 1, 2));
}

TEST(WaitForService, ALineFromTheClientCancelsButAnAcceptDoesNot)
{
    Connection c;
    Queue q;
    q.add(1);
    q.add(2);
    std::thread client([&] {
        c.clientReadLine();  // the rank hint
        c.clientSend("setAcceptEmptyCD\n");
        ::usleep(1500000);
        c.clientSend("cancel\n");
    });
    EXPECT_TRUE(waitForService(*c.server, q, 0, 2));
    client.join();
    EXPECT_EQ(q.getRank(2), 1);  // leaving the queue is the caller's business
}

TEST(WaitForService, AClientThatGoesAwayCancels)
{
    Connection c;
    Queue q;
    q.add(1);
    q.add(2);
    ::shutdown(c.fds[1], SHUT_WR);
    EXPECT_TRUE(waitForService(*c.server, q, 0, 2));
}

}  // namespace
