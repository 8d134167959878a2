#pragma once

// Shared pieces of the spool store tests: a server with one account, a
// logged-in client, and small file helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <memory>
#include <string>
#include <vector>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace storetest {

// The crypt hash (salt "Bd") of the password "secret".
inline const char* accountLine() { return "bob:Bd7yuoW2d3w:\n"; }

inline void startServer(ServerInstance& server, const std::vector<std::string>& lines = {})
{
    writeFile(server.configDir() + "/accounts", accountLine());
    server.configLine("logLevel=5");
    for (const std::string& l : lines)
        server.configLine(l);
    server.start();
}

inline std::unique_ptr<ProtocolClient> loggedIn(ServerInstance& server)
{
    auto c = std::make_unique<ProtocolClient>(server.port());
    auto greeting = c->greeting();
    EXPECT_FALSE(greeting.empty());
    if (!greeting.empty()) {
        EXPECT_EQ(greeting.back(), "OK connected") << joinLines(greeting);
    }
    EXPECT_EQ(c->reply("setProtocol 4"), "OK ");
    EXPECT_EQ(c->reply("login bob secret"), "OK LOGIN completed");
    return c;
}

// Sends a command line followed by its bytes; returns every line up to the
// final reply.
inline std::vector<std::string> withBytes(ProtocolClient& c, const std::string& line, const std::string& bytes)
{
    c.send(line);
    c.sendBytes(bytes);
    return c.readUntilFinal();
}

// The lines without the writers' state reports (status 199) that a waiting
// client is sent once a second.
inline std::vector<std::string> withoutWriterStates(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("199 ", 0) != 0)
            out.push_back(l);
    return out;
}

inline std::string finalOf(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

inline struct stat lstatOf(const std::string& path)
{
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

inline bool isLink(const std::string& path) { return S_ISLNK(lstatOf(path).st_mode); }
inline bool isFile(const std::string& path) { return S_ISREG(lstatOf(path).st_mode); }

inline std::string linkTarget(const std::string& path)
{
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// Bytes that differ from position to position, so that shifted or lost
// blocks show.
inline std::string pattern(size_t size, unsigned seed = 1)
{
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

}  // namespace storetest
