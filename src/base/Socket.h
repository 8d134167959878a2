#pragma once

#include <memory>

#include "base/ClientOutput.h"
#include "base/InputStream.h"
#include "base/PeerBudget.h"
#include "base/PrintWriter.h"
#include "base/String.h"
#include "base/UniqueFd.h"

class TlsContext;
class TlsStream;

// One accepted TCP connection. Destroying it closes the connection in an
// orderly way: half-close, drain what the peer still sends (up to 10 s), close.
class Socket {
public:
    explicit Socket(int fd);
    // With the peer's address as accept found it (dotted quad, or empty
    // when it is no IPv4 address).
    Socket(int fd, const String& peer);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    InputStream& getInputStream() { return *in; }
    // Speaks TLS from now on: the handshake, within the given time, then
    // every byte read through getInputStream and written through writer(),
    // output() or writeAll. Throws Exception when the handshake fails.
    void startTls(const TlsContext& context, int milliseconds);
    bool isTls() const { return tls != nullptr; }
    // Where the client protocol writes when the bytes do not go straight
    // to the descriptor; nullptr for a plain connection.
    ClientOutput* output();
    // A writer for the web server's pages.
    PrintWriter writer();
    // The whole buffer to the peer, no limit on the wait.
    bool writeAll(const char* data, size_t length);
    int getFd() const { return fd.get(); }
    // Dotted-quad address of the peer; the previous text when it cannot be found.
    const String& getPeerAddress();
    // How long the close waits for a silent peer (10 s); 0 takes only what
    // has arrived already.
    void setDrainSeconds(int seconds) { drainSeconds = seconds; }
    // Keeps a place of a budget until the connection is closed, drain
    // included: a peer that does not close holds its place while it is waited for.
    void keepUntilClosed(BudgetSlot place) { slot = std::move(place); }

private:
    BudgetSlot slot;  // first: given back after the descriptor is closed
    UniqueFd fd;
    int drainSeconds = 10;
    std::unique_ptr<TlsStream> tls;
    std::unique_ptr<InputStream> in;  // after tls: it may read through it
    String peerAddress{"unknown"};
    bool peerKnown = false;  // from accept: no need to ask again
};

// The listening socket of a port.
class ServerSocket {
public:
    // retries: bind attempts, one second apart, before giving up.
    explicit ServerSocket(int port, int retries = 600);
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // The next connection; nullptr when none came within the wait set by
    // setAcceptWait.
    std::unique_ptr<Socket> accept();
    // How long accept waits for a connection (for good when never set).
    void setAcceptWait(int milliseconds);
    int getPort() const { return port; }
    int getFd() const { return fd.get(); }

private:
    int port;
    UniqueFd fd;
};

// The dotted-quad address of a connected socket's peer (and its port, when
// asked for); empty when it cannot be found or is no IPv4 address.
String peerAddressOf(int fd, int* port = nullptr);
