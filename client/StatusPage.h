#pragma once

#include <string>

struct Settings;

// GET /status.json from the server's port (HTTP/1.0). Returns the body;
// throws ConnectFailed when the server cannot be reached and JobFailed when
// it answers with anything but 200.
std::string fetchStatusJson(const Settings& settings);

// The status as a person reads it: writers, queues, connections, sessions,
// store and the last jobs. Throws JobFailed for a body that is not the
// expected JSON.
std::string formatStatus(const std::string& json);
