// A browser's frames as the WebSocket layer reads them, and what it writes
// back: whatever comes in, the protocol gets bytes, and every frame sent is
// a well-formed unmasked server frame, the close frame at most once and last.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "base/InputStream.h"
#include "web/WebSocketFrame.h"
#include "web/WebSocketStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = ::memfd_create("websocket-frames", 0);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    InputStream raw(fd, 4096);
    std::string written;
    WebSocketStream ws(raw, [&](const char* d, size_t n) {
        written.append(d, n);
        return true;
    });
    InputStream lines(ws, 4096);
    // Lines and blocks in turn, as the command loop and an upload read them.
    char buffer[20000];
    for (int round = 0;; ++round) {
        int n = round % 2 == 0 ? lines.readLine(buffer, 1024) : lines.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
    }
    ws.close(WebSocketFrame::normalClosure);
    size_t at = 0;
    int closes = 0;
    while (at < written.size()) {
        WebSocketFrame::Header h;
        const char* error = "";
        int head = WebSocketFrame::parseHeader(reinterpret_cast<const unsigned char*>(written.data()) + at,
                                               written.size() - at, h, error);
        if (head <= 0 || h.masked || !h.fin || at + static_cast<size_t>(head) + h.length > written.size())
            std::abort();
        if (closes > 0)
            std::abort();  // nothing after the close frame
        if (h.opcode == WebSocketFrame::close)
            ++closes;
        at += static_cast<size_t>(head) + h.length;
    }
    if (closes != 1)
        std::abort();
    return 0;
}
