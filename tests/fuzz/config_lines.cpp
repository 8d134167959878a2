// The lines of a main configuration file, read into a fresh configuration:
// the line syntax, the key lookup, the typed values and the special keys.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/Exception.h"
#include "config/Config.h"

namespace {
std::string directory()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/dz-fuzz-config-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        return std::string(pattern);
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string dir = directory();
    std::string path = dir + "/config";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    Config c{String(dir.c_str())};
    try {
        c.loadFiles(String());
    } catch (const Exception&) {
        // an unreadable file: reported, the server goes on with defaults
    }
    // Whatever the file says, the items keep values of their own types.
    (void)c.getActiveInt("portNo");
    (void)c.getActiveBoolean("simulation");
    (void)c.getActiveValue("spoolDir");
    (void)c.getProblemMessage();
    return 0;
}
