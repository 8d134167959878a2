// The test fixture's own checks that a port's listener is the server it
// started, not another test's server that took a port found free a moment
// before, and that a port taken so is left for a fresh one.
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "Loopback.h"
#include "ServerInstance.h"

TEST(ServerInstanceFixture, AListenerCountsOnlyForItsOwnProcessTree)
{
    int mine = 0;
    int fd = listenLoopback(mine);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ServerInstance::listensOn(::getpid(), mine));

    // A child listening on a port of its own: it belongs to this process's
    // tree, but this process is not in the child's.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fd);
        int port = 0;
        int own = listenLoopback(port);
        ssize_t ignored = ::write(pipeFds[1], &port, sizeof port);
        (void)ignored;
        ::pause();
        ::_exit(own >= 0 ? 0 : 1);
    }
    int theirs = 0;
    ASSERT_EQ(::read(pipeFds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    EXPECT_TRUE(ServerInstance::listensOn(::getpid(), theirs));
    EXPECT_TRUE(ServerInstance::listensOn(child, theirs));
    EXPECT_FALSE(ServerInstance::listensOn(child, mine));

    // A port nobody listens on any more.
    ::close(fd);
    EXPECT_FALSE(ServerInstance::listensOn(::getpid(), mine));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// A port found free that another program's socket takes before the server
// binds it, without listening there (a client's own port, say): the server
// says so and keeps retrying, and the fixture starts it again on a fresh
// port instead of waiting out its forty seconds.
TEST(ServerInstanceFixture, APortTakenByASocketThatDoesNotListenIsLeftForAFreshOne)
{
    ServerInstance server;
    int held = server.port();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(held));
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    auto began = std::chrono::steady_clock::now();
    server.start();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_NE(server.port(), held);
    EXPECT_TRUE(ServerInstance::listensOn(server.pid(), server.port()));
    ::close(fd);
}
