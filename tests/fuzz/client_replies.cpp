// What orvanta reads from a server: the byte stream cut into bounded lines,
// the final replies, status lines, the greeting's features, every line
// through the progress display (plain and live bar), and the status page's
// JSON. A hostile server must not crash, hang or bloat the client.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Client.h"
#include "Connection.h"
#include "Errors.h"
#include "Progress.h"
#include "StatusPage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::fopen("/dev/null", "w");
    const char* bytes = reinterpret_cast<const char*>(data);
    Progress plain(Progress::Mode::plain, sink, true);
    Progress bar(Progress::Mode::bar, sink, false);
    LineBuffer buffer;
    std::vector<std::string> lines;
    // The bytes arrive in pieces of varying size, as from a socket.
    size_t at = 0;
    try {
        while (at < size) {
            size_t piece = 1 + (static_cast<unsigned char>(bytes[at]) % 61);
            piece = std::min(piece, size - at);
            buffer.append(bytes + at, piece);
            at += piece;
            std::string line;
            while (buffer.takeLine(line)) {
                if (line.size() > LineBuffer::maxLine)
                    std::abort();
                int code = 0;
                std::string text;
                if (splitStatus(line, code, text) && (code < 0 || code > 9999 || text.size() >= line.size()))
                    std::abort();
                if (!isFinalReply(line)) {
                    plain.serverLine(line);
                    bar.serverLine(line);
                }
                lines.push_back(line);
            }
        }
    } catch (const ServerMisbehaved&) {
        // A line beyond the bound: the client gives up, as it should.
    }
    Greeting g = parseGreeting(lines);
    if (g.protocol < 0 || g.protocol > 1000 || g.features.size() > 200)
        std::abort();
    plain.finish();
    bar.finish();
    try {
        formatStatus(std::string(bytes, size));
    } catch (const JobFailed&) {
    }
    return 0;
}
