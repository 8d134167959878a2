// The test fixture's own check that a port's listener is the server it
// started, not another test's server that took a port found free a moment
// before.
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ServerInstance.h"

namespace {

// A loopback socket listening on a port of the kernel's choice.
int listenSomewhere(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
        return -1;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

TEST(ServerInstanceFixture, AListenerCountsOnlyForItsOwnProcessTree)
{
    int mine = 0;
    int fd = listenSomewhere(mine);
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
        int own = listenSomewhere(port);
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
