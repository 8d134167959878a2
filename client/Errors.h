#pragma once

#include <stdexcept>
#include <string>

// The three ways orvanta fails, one exit status each.

// The job failed; the message is the server's text. Exit status 1.
struct JobFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The command line or the configuration is wrong. Exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The server cannot be reached, refused the connection or the login. Exit status 3.
struct ConnectFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
