// The head of a browser's request as the HTTP parser reads it from the
// connection's buffered stream.

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/InputStream.h"
#include "web/HTTPRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = ::memfd_create("http-head", 0);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    InputStream in(fd, 4096);
    try {
        HTTPRequest request(in);
        const AcceptLanguage& languages = request.acceptLanguage;
        if (languages.count < 0 || languages.count > 20)
            std::abort();
        for (int i = 1; i < languages.count; ++i)
            if (languages.entries[i - 1].quality < languages.entries[i].quality)
                std::abort();
        for (int i = 0; i < languages.count; ++i)
            if (languages.entries[i].quality < 0 || languages.entries[i].quality > 100)
                std::abort();
        // The switch to the client protocol skips the rest of its line.
        HTTPTokenizer(in).skipLine();
    } catch (const Exception&) {
        // a parse error: the connection is closed without a response
    }
    return 0;
}
