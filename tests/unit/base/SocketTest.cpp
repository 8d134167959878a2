/*
 * Exercises listening, accepting, closing and writing on real sockets, using loopback connections
 * and a socket pair. A plain client descriptor plays the peer, so each test controls exactly when
 * the other side sends, reads or closes. Several checks depend on real time, with limits kept well
 * above the expected duration.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ServerInstance.h"
#include "base/Exception.h"
#include "base/PrintWriter.h"
#include "base/Socket.h"

namespace {

// The kernel completes the connection as soon as the port is listening, so a test can connect
// first and accept afterwards in the same thread. The caller owns the returned descriptor.
int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST(ServerSocket, BusyPortIsRetriedUntilFree)
{
    int port = ServerInstance::freePort();
    auto holder = std::make_unique<ServerSocket>(port, 1);
    try {
        ServerSocket second(port, 2);
        FAIL() << "bound a port in use";
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage(), String("cannot bind socket to port ").append(port));
    }
    // The port is released after 1.5 s, while the third socket is still retrying. The thread works
    // on the local holder by reference and must be joined before the test ends.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.reset();
    });
    ServerSocket third(port, 10);  // succeeds once the holder lets go
    release.join();
    int client = connectTo(port);
    std::unique_ptr<Socket> accepted = third.accept();
    EXPECT_EQ(accepted->getPeerAddress(), "127.0.0.1");
    ::close(client);
}

// A reply's lines must not wait for the client's delayed acknowledgement of
// the segment before them.
TEST(ServerSocket, AcceptedConnectionsSendWithoutDelay)
{
    int port = ServerInstance::freePort();
    ServerSocket listener(port, 1);
    int client = connectTo(port);
    std::unique_ptr<Socket> accepted = listener.accept();
    // Starts at 0, so a nonzero value can only come from the socket option.
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(::getsockopt(accepted->getFd(), IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    EXPECT_NE(value, 0);
    ::close(client);
}

TEST(Socket, CloseDrainsAPeerThatKeepsSending)
{
    int port = ServerInstance::freePort();
    ServerSocket listener(port, 1);
    int client = connectTo(port);
    std::unique_ptr<Socket> accepted = listener.accept();
    // Sends 20 chunks 20 ms apart, so data keeps arriving for about 0.4 s while the server side
    // closes. Closing with unread data would normally reset the connection, and recv would then
    // fail instead of returning 0.
    std::thread sender([client] {
        std::string chunk(1000, 'x');
        for (int i = 0; i < 20; ++i) {
            if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The server half-closed: the client sees the end of the stream.
        char c;
        EXPECT_EQ(::recv(client, &c, 1, 0), 0);
        ::close(client);
    });
    auto t0 = std::chrono::steady_clock::now();
    accepted.reset();  // half-close, drain until the peer closes, close
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
    sender.join();
}

TEST(PrintWriter, PeerThatTakesNothingTimesOut)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int saved = PrintWriter::timeoutSeconds;
    // The timeout is shared by all writers, so it is put back below. ADD_FAILURE is used because
    // FAIL would return before that.
    PrintWriter::timeoutSeconds = 1;
    {
        PrintWriter out(fds[0]);
        // Nobody reads the other end. A thousand blocks of 64 KiB are about 62 MiB, meant to be
        // far more than the socket buffers take, so a print has to wait and time out.
        std::string block(65536, 'y');
        try {
            for (int i = 0; i < 1000; ++i)
                out.print(block.c_str());
            ADD_FAILURE() << "no timeout";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "timeout");
        }
    }
    PrintWriter::timeoutSeconds = saved;
    // The writer closed only its own duplicate.
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
