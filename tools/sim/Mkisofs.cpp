#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tools.h"

namespace sim {

// mkisofs-dummy: the real mkisofs, except that "-M DRIVE" naming a simulated
// drive (bus,target,lun or its block device) reads that drive's image, so
// that multi-session CDs can be made in simulation mode.
int mkisofsMain(const Args& a)
{
    std::vector<std::string> args = a;
    World w;
    bool loaded;
    {
        WorldLock lock;
        loaded = w.load();
    }
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-M" && args[i] != "-prev-session" && args[i] != "-dev")
            continue;
        if (!loaded)
            break;
        const std::string& devArg = args[i + 1];
        int b, t, l;
        bool driveName = devArg.rfind("/dev/", 0) == 0 || sscanf(devArg.c_str(), "%d,%d,%d", &b, &t, &l) == 3;
        if (!driveName)
            continue;
        if (Drive* d = w.find(devArg))
            args[i + 1] = d->imagePath();
    }
    const char* real = getenv("DORizuverRealMkisofs");
    std::string prog = real && *real ? real : "mkisofs";
    std::vector<char*> argv{prog.data()};
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    err("mkisofs-dummy: cannot run %s: %s\n", prog.c_str(), strerror(errno));
    return 127;
}

}  // namespace sim
