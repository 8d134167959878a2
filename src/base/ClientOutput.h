#pragma once

#include <cstddef>

// Where a client connection's bytes go when they do not go straight to its
// socket: a connection that frames them (a WebSocket) keeps the protocol's
// lines apart from the raw data that follows some of them.
class ClientOutput {
public:
    virtual ~ClientOutput() = default;
    // Whole protocol lines, each ended by LF. False when the peer did not
    // take them.
    virtual bool sendLines(const char* data, size_t length) = 0;
    // Bytes outside the lines: the sectors of an image.
    virtual bool sendData(const char* data, size_t length) = 0;
};
