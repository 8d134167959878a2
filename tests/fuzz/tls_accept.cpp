// The TLS port's accept path: whatever a peer sends before and during its
// handshake, the server's side ends the handshake with an Exception (or a
// finished handshake) within its time, and never crashes or hangs.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Tls.h"

namespace {

const TlsContext& context()
{
    static const TlsContext* made = [] {
        char dir[] = "/tmp/dz-fuzz-tls.XXXXXX";
        if (::mkdtemp(dir) == nullptr)
            std::abort();
        std::string path = std::string(dir) + "/server.pem";
        TlsContext::makeSelfSigned(path, "fuzz", -1, -1);
        auto* c = new TlsContext(path, path);
        ::unlink(path.c_str());
        ::rmdir(dir);
        return c;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TlsContext& tls = context();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    // The peer's bytes, then its end of sending.
    if (size > 0 && ::write(ends[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::shutdown(ends[1], SHUT_WR);
    {
        TlsStream stream(ends[0], tls);
        bool done = false;
        try {
            stream.handshake(200);
            done = true;
        } catch (const Exception&) {
        }
        if (done) {
            char buffer[4096];
            while (stream.waitReadable(50) && stream.readSome(buffer, sizeof buffer) > 0) {
            }
        }
        stream.close();
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
