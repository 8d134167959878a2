#pragma once

#include <string>
#include <vector>

struct Settings;

// GET /status.json from the server's port (HTTP/1.0). Returns the body;
// throws ConnectFailed when the server cannot be reached and JobFailed when
// it answers with anything but 200.
std::string fetchStatusJson(const Settings& settings);

// The status as a person reads it: writers, queues, connections, sessions,
// store and the last jobs. Throws JobFailed for a body that is not the
// expected JSON.
std::string formatStatus(const std::string& json);

// One writer as the status page shows it.
struct WriterState {
    int number = 0;
    std::string state;  // free, reserved, writing, ...
    double percent = -1;
    std::string owner;  // empty when the server hides users
};
// The writers of a /status.json body; empty for a body it cannot read.
std::vector<WriterState> writerStates(const std::string& json);
