#pragma once

#include <string>

// Plain TCP sockets on the loopback network, for tests that talk to a
// listener without the protocol or HTTP client.

// A connection to port, from the source address given (any loopback
// address) or the usual one; -1 when it cannot be made.
int connectLoopback(int port, const char* source = nullptr);

// A socket listening on a port of the kernel's choice, stored in port;
// -1 when there is none.
int listenLoopback(int& port);

// Everything fd delivers until the peer closes (or an error).
std::string readToEnd(int fd);
