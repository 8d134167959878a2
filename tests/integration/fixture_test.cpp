// The test fixture's own check that a port's listener is the server it
// started, not another test's server that took a port found free a moment
// before.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
