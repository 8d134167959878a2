// One program, many names: the name it was started under picks the tool it
// plays (cdrecord-dummy, growisofs-dummy, ..., drivesim).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "Tools.h"

namespace sim {

namespace {
bool stdoutBuffered = false;
}

// Sticky for the rest of the process, as nothing here sets the flag back. From then on out()
// leaves its text in the stdio buffer, so it shows up when flushOut() runs or stdio flushes by
// itself.
void bufferStdout() { stdoutBuffered = true; }

void flushOut() { fflush(stdout); }

void out(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    if (!stdoutBuffered)
        fflush(stdout);
}

// Flushed on each call whatever bufferStdout() set.
void err(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

// On success d points into w.drives, so it is good only as long as w lives and its vector is left
// alone. The lock ends with the return: w is then a snapshot that other processes may outdate, and
// later changes belong in updateDrive(), which loads afresh.
bool openDrive(const std::string& driveName, World& w, Drive*& d)
{
    d = nullptr;
    WorldLock lock;
    if (!w.load())
        return false;
    d = w.find(driveName);
    if (!d)
        return false;
    if (d->autoloader && !d->medium.present() && !d->stack.empty()) {
        autoload(*d, w);
        w.saveDrive(*d);
    }
    return true;
}

// Only names under /dev/ are looked up, since matches() also takes a bare index and would claim a
// file called "0". *drive is written on a match alone, so the caller has to preset it.
std::string resolveSourcePath(const std::string& path, World& w, const Drive** drive)
{
    if (path.rfind("/dev/", 0) == 0) {
        for (const Drive& d : w.drives)
            if (d.matches(path)) {
                if (drive)
                    *drive = &d;
                return d.imagePath();
            }
    }
    return path;
}

long isoVolumeSize(const std::string& path, long lba)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char pvd[2048];
    ssize_t n = pread(fd, pvd, sizeof pvd, (off_t)(lba + 16) * 2048);
    close(fd);
    if (n != (ssize_t)sizeof pvd || pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
        return 0;
    // The block count is little-endian here: bytes 00 10 00 00 give 4096 blocks, or 8 MiB.
    return (long)pvd[80] | (long)pvd[81] << 8 | (long)pvd[82] << 16 | (long)pvd[83] << 24;
}

// A CD at 1x takes 1048576 / 153600 = 6.83 s per MiB, a DVD 0.76 s. Zero or negative speeds count
// as 1x, which also avoids dividing by zero.
double secondsPerMB(double x, bool dvd)
{
    if (x <= 0)
        x = 1;
    // 1x is 150 KiB/s of data on CD and 1385 kB/s on DVD.
    double bytesPerSecond = dvd ? 1385000.0 * x : 153600.0 * x;
    return 1048576.0 / bytesPerSecond;
}

}  // namespace sim

int main(int argc, char** argv)
{
    const char* slash = strrchr(argv[0], '/');
    std::string name = slash ? slash + 1 : argv[0];
    sim::Args args(argv + 1, argv + argc);
    struct Entry {
        const char* name;
        int (*fn)(const sim::Args&);
    };
    static const Entry table[] = {
        {"cdrecord", sim::cdrecordMain},
        {"wodim", sim::cdrecordMain},
        {"growisofs", sim::growisofsMain},
        {"dvd+rw-format", sim::dvdFormatMain},
        {"dvd+rw-mediainfo", sim::mediainfoMain},
        {"cdrdao", sim::cdrdaoMain},
        {"mkisofs", sim::mkisofsMain},
        {"drivesim", sim::drivesimMain},
    };
    // "cdrecord-dummy", "cdrecord" and "cdrecord.sim" all play cdrecord.
    std::string base = name;
    // The suffix counts only at the very end: in "cdrecord-dummy" it is found at 8, and 8 + 6 is
    // the length 14.
    size_t dash = base.rfind("-dummy");
    if (dash != std::string::npos && dash + 6 == base.size())
        base = base.substr(0, dash);
    for (const Entry& e : table)
        if (base == e.name)
            return e.fn(args);
    // Unknown name: behave as the control command so that "drivesim" under
    // any other link name still works.
    return sim::drivesimMain(args);
}
