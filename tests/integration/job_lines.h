#pragma once

// Reading what a client is sent while its burn job waits and runs: up to a
// given line, up to the final reply, and the writer its reservation names.

#include <cstdlib>
#include <string>
#include <vector>

#include "ProtocolClient.h"

namespace jobtest {

// Reads until a line starting with `prefix` (true) or the final reply.
inline bool readUntil(ProtocolClient& c, const std::string& prefix, std::vector<std::string>& seen, int seconds = 20)
{
    while (auto line = c.readLine(seconds)) {
        seen.push_back(*line);
        if (line->rfind(prefix, 0) == 0)
            return true;
        if (ProtocolClient::isFinal(*line))
            return false;
    }
    return false;
}

// Reads up to the final reply and returns it ("" when none came in time).
inline std::string finalLine(ProtocolClient& c, std::vector<std::string>& seen, int seconds = 60)
{
    while (auto line = c.readLine(seconds)) {
        seen.push_back(*line);
        if (ProtocolClient::isFinal(*line))
            return *line;
    }
    return "";
}

// The writer the reservation message names (counted from 1; 0 for none):
// the writer of the connection's own thread.
inline int reservedWriter(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        if (l.rfind("INFO The CD-writer No. ", 0) == 0)
            return std::atoi(l.c_str() + 23);
    return 0;
}

}  // namespace jobtest
