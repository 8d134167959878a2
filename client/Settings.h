#pragma once

#include <string>

// Where and as whom to connect: built-in defaults, then the config file
// (~/.config/orvanta/config, or $ORVANTA_CONFIG), then the environment
// (ORVANTA_HOST, ORVANTA_PORT, ORVANTA_USER, ORVANTA_TIMEOUT), then the
// command line.
struct Settings {
    std::string host = "localhost";
    int port = 12411;
    std::string user;          // empty: no login (the server must allow anonymous use)
    std::string passwordFile;  // must not be readable by others
    int timeout = 60;          // seconds a silent server is waited for; 0: for ever
    bool tls = false;          // the server's TLS port
    std::string fingerprint;   // the pinned certificate ("SHA256:..."); implies tls
    bool quiet = false;
    bool verbose = false;

    // Reads the config file and the environment into this. Throws
    // UsageError for a line or value it cannot use.
    void loadDefaults();
    // Applies one "key = value" setting (host, port, user, password-file,
    // timeout, tls, fingerprint).
    void apply(const std::string& key, const std::string& value, const std::string& where);
};

// "SHA256:" and 32 bytes in hex, with or without colons between them, as
// the server logs it; UsageError otherwise.
std::string parseFingerprint(const std::string& text, const std::string& where);

// A port number 1..65535; UsageError otherwise.
int parsePort(const std::string& text, const std::string& where);

// Seconds 0..86400; UsageError otherwise.
int parseTimeout(const std::string& text, const std::string& where);

// The password for the login: $ORVANTA_PASSWORD, else the first line of the
// password file (which must be a regular file that neither the group nor
// others may read), else asked on the terminal without echo. Throws
// UsageError for an unsafe file and ConnectFailed when there is no way to
// get one.
std::string obtainPassword(const Settings& settings);
