// DEZovivuv: reads back what was written and compares it with its source.
//
//   DEZovivuv -readISOHeader LBA DEVICE
//       prints "preparer ID = ..." from the volume descriptor of the session
//       that starts at LBA
//   DEZovivuv [maxSpeed=N] SOURCE DEVICE
//       compares a directory tree, an image file or a reader's block device
//       with the last session on DEVICE; prints "N MB, K KB/s" progress, one
//       "error: ..." line per difference and a final line; exits 0 only when
//       everything matched. Stops when /tmp/TAVcancel-<pid> appears.
//
// Started as DEZovivuv-dummy it reads the simulated drives' images instead
// of block devices (the world named by DORizuverSimulation).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IsoSession.h"
#include "World.h"

namespace dez {
namespace {

struct Disc {
    std::string path;       // what is read: a block device or an image file
    long lastSession = 0;   // first sector of the last session
    bool flipByte = false;  // simulated read error: one byte comes back wrong
    int readSpeed = 0;      // simulated drive: its CD reading speed
    double timescale = 0;   // simulated drive: the world's time scale
};

bool dummyMode = false;

void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
}

long lastSessionOfDevice(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
        close(fd);
        return 0;
    }
    cdrom_multisession ms{};
    ms.addr_format = CDROM_LBA;
    long start = 0;
    if (ioctl(fd, CDROMMULTISESSION, &ms) == 0 && ms.xa_flag)
        start = ms.addr.lba;
    close(fd);
    return start;
}

// Resolves DEVICE: in dummy mode through the simulated world, else the
// device itself with its last session from the drive.
// Asks a real drive to read no faster than maxSpeed (quieter, fewer errors).
void limitDriveSpeed(const std::string& path, int maxSpeed)
{
    if (maxSpeed <= 0)
        return;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode))
        ioctl(fd, CDROM_SELECT_SPEED, maxSpeed);
    close(fd);
}

bool resolveDisc(const std::string& device, Disc& d, std::string& why)
{
    if (!dummyMode) {
        d.path = device;
        d.lastSession = lastSessionOfDevice(device);
        return true;
    }
    sim::WorldLock lock;
    sim::World w;
    if (!w.load()) {
        why = "no simulated world (DORizuverSimulation)";
        return false;
    }
    sim::Drive* drive = w.find(device);
    if (!drive) {
        why = "no simulated drive " + device;
        return false;
    }
    if (!drive->medium.present() || drive->trayOpen) {
        why = "no medium in " + device;
        return false;
    }
    d.path = drive->imagePath();
    d.readSpeed = drive->speedFor(drive->medium.isDVD() ? "DVD" : "CD");
    d.timescale = w.timescale;
    d.lastSession = drive->medium.lastSessionStart();
    if (drive->medium.overwritable())
        d.lastSession = 0;  // grown in place
    for (size_t i = 0; i < drive->faults.size(); ++i)
        if (drive->faults[i].name == "verifydiff") {
            d.flipByte = true;
            drive->faults.erase(drive->faults.begin() + (long)i);
            w.saveDrive(*drive);
            break;
        }
    return true;
}

class Compare {
public:
    Compare(const Disc& disc, int maxSpeed) : disc_(disc), maxSpeed_(maxSpeed)
    {
        cancelMarker_ = "/tmp/TAVcancel-" + std::to_string(getpid());
        start_ = std::chrono::steady_clock::now();
    }

    int errors = 0;
    long files = 0;
    bool cancelled = false;

    void error(const std::string& text)
    {
        ++errors;
        line("error: %s", text.c_str());
    }

    // Counts compared bytes, prints progress per MB, paces to maxSpeed and
    // notices the cancel marker. Returns false when the work must stop.
    bool progress(uint64_t bytes)
    {
        bytes_ += bytes;
        while (bytes_ >= (reportedMB_ + 1) * 1048576ULL) {
            ++reportedMB_;
            double secs = elapsed();
            long kbps = secs > 0 ? (long)(bytes_ / 1024 / secs) : 0;
            line("%ld MB, %ld KB/s", (long)reportedMB_, kbps);
        }
        // A CD reads 150 KB/s at 1x; never faster than the asked speed. A
        // simulated drive reads at its own speed on the world's time scale.
        double speed = maxSpeed_;
        double scale = 1;
        if (dummyMode) {
            if (speed <= 0 || (disc_.readSpeed > 0 && disc_.readSpeed < speed))
                speed = disc_.readSpeed;
            scale = disc_.timescale;
        }
        if (speed > 0 && scale > 0) {
            double minSecs = (double)bytes_ / (speed * 153600.0) * scale;
            double secs = elapsed();
            if (minSecs > secs)
                usleep((useconds_t)((minSecs - secs) * 1e6));
        }
        if (access(cancelMarker_.c_str(), F_OK) == 0) {
            unlink(cancelMarker_.c_str());
            cancelled = true;
            return false;
        }
        return true;
    }
    uint64_t bytes() const { return bytes_; }

    // Compares `size` bytes of the open file fd with the disc from lsn on.
    bool compareData(int fd, off_t fileOffset, const IsoSession* iso, int discFd, uint32_t lsn, uint64_t size,
                     const std::string& what)
    {
        const size_t chunkSectors = 256;
        std::vector<char> a(chunkSectors * 2048), b(chunkSectors * 2048);
        uint64_t done = 0;
        while (done < size) {
            size_t want = (size_t)std::min<uint64_t>(a.size(), size - done);
            long sectors = (long)((want + 2047) / 2048);
            ssize_t got = pread(fd, a.data(), want, fileOffset + (off_t)done);
            long read =
                iso ? iso->readSectors(lsn + (uint32_t)(done / 2048), b.data(), sectors)
                    : (long)(pread(discFd, b.data(), (size_t)sectors * 2048, (off_t)(lsn + done / 2048) * 2048) / 2048);
            if (disc_.flipByte && !flipped_ && want > 0) {
                b[0] ^= 0x5A;
                flipped_ = true;
            }
            if (got != (ssize_t)want) {
                error("cannot read " + what);
                return true;
            }
            if (read * 2048 < (long)want) {
                error("cannot read " + what + " on the disc at sector " + std::to_string(lsn + done / 2048));
                return true;
            }
            if (memcmp(a.data(), b.data(), want) != 0) {
                size_t at = 0;
                while (a[at] == b[at])
                    ++at;
                error(what + " differs at byte " + std::to_string(done + at));
                return progress(size - done);  // the rest of it counts as read
            }
            done += want;
            if (!progress(want))
                return false;
        }
        return true;
    }

private:
    double elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    const Disc& disc_;
    int maxSpeed_;
    std::string cancelMarker_;
    std::chrono::steady_clock::time_point start_;
    uint64_t bytes_ = 0;
    uint64_t reportedMB_ = 0;
    bool flipped_ = false;
};

// The name mkisofs gives a file or directory on a plain ISO 9660 disc: upper
// case letters, digits and "_", and one dot before the extension; spaces,
// dashes and further dots become "_". Without -full-iso9660-filenames the
// name is also cut to 8 characters and the extension to 3.
std::string plainIsoName(const std::string& name, bool shortForm)
{
    size_t lastDot = name.rfind('.');
    std::string base, ext;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = (unsigned char)name[i];
        char m = isalnum(c) && c < 128 ? (char)toupper(c) : '_';
        if (lastDot != std::string::npos && i > lastDot)
            ext += m;
        else if (i != lastDot)
            base += m;
    }
    if (shortForm) {
        base = base.substr(0, 8);
        ext = ext.substr(0, 3);
    }
    return ext.empty() ? base : base + "." + ext;
}

bool sameName(const std::string& disc, const std::string& source, bool plainIso)
{
    if (!plainIso)
        return disc == source;
    // Plain ISO 9660 names come back in lower case without version, as
    // mkisofs made them from the source names.
    std::string d = plainIsoName(disc, false);
    return d == plainIsoName(source, false) || d == plainIsoName(source, true);
}

// Walks the source directory; every entry must be on the disc and equal.
// Entries only on the disc are left alone: earlier sessions and the server's
// default files share the disc's root with the session.
bool compareTree(Compare& cmp, const IsoSession& iso, const std::string& srcDir, const std::string& discDir)
{
    std::vector<DiscEntry> onDisc;
    if (!iso.list(discDir, onDisc)) {
        cmp.error("cannot read the directory " + discDir + " on the disc");
        return true;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(srcDir.c_str()), closedir);
    if (!d) {
        cmp.error("cannot read the directory " + srcDir);
        return true;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d.get()))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    d.reset();
    std::sort(names.begin(), names.end());
    bool plain = !iso.rockRidge() && !iso.joliet();
    for (const std::string& name : names) {
        std::string src = srcDir + "/" + name;
        std::string discPath = (discDir == "/" ? "" : discDir) + "/" + name;
        struct stat st;
        if (stat(src.c_str(), &st) != 0)
            continue;  // dangling link: mkisofs leaves it out too
        const DiscEntry* match = nullptr;
        for (const DiscEntry& e : onDisc)
            if (sameName(e.name, name, plain))
                match = &e;
        if (!match) {
            cmp.error(discPath + " is missing on the disc");
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!match->directory) {
                cmp.error(discPath + " is not a directory on the disc");
                continue;
            }
            if (!compareTree(cmp, iso, src, discDir == "/" ? "/" + match->name : discDir + "/" + match->name))
                return false;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        if (match->directory) {
            cmp.error(discPath + " is a directory on the disc");
            continue;
        }
        ++cmp.files;
        if ((uint64_t)st.st_size != match->size) {
            cmp.error(discPath + " has " + std::to_string(match->size) + " bytes on the disc instead of " +
                      std::to_string((long long)st.st_size));
            if (!cmp.progress((uint64_t)st.st_size))
                return false;
            continue;
        }
        int fd = open(src.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            cmp.error("cannot read " + src);
            continue;
        }
        bool go = cmp.compareData(fd, 0, &iso, -1, match->lsn, match->size, discPath);
        close(fd);
        if (!go)
            return false;
    }
    return true;
}

int finish(const Compare& cmp)
{
    if (cmp.cancelled) {
        line("verify cancelled after %ld MB", (long)(cmp.bytes() / 1048576));
        return 2;
    }
    if (cmp.errors > 0) {
        line("%d differences found", cmp.errors);
        return 1;
    }
    line("verify OK: %ld MB compared", (long)(cmp.bytes() / 1048576));
    return 0;
}

int readISOHeader(const std::string& lbaText, const std::string& device)
{
    char* end = nullptr;
    long lba = strtol(lbaText.c_str(), &end, 10);
    if (!end || *end || lba < 0) {
        line("invalid session start %s", lbaText.c_str());
        return 1;
    }
    Disc disc;
    std::string why;
    if (!resolveDisc(device, disc, why)) {
        line("%s", why.c_str());
        return 1;
    }
    iso9660_pvd_t pvd;
    if (!readPrimaryDescriptor(disc.path, lba, pvd)) {
        line("no ISO 9660 volume descriptor at sector %ld", lba);
        return 1;
    }
    char* p = iso9660_get_preparer_id(&pvd);
    line("preparer ID = %s", p ? p : "");
    free(p);
    char* v = iso9660_get_volume_id(&pvd);
    line("volume ID = %s", v ? v : "");
    free(v);
    return 0;
}

int usage()
{
    line("usage: DEZovivuv -readISOHeader LBA DEVICE | DEZovivuv [maxSpeed=N] SOURCE DEVICE");
    return 1;
}

int verify(int maxSpeed, const std::string& source, const std::string& device)
{
    Disc disc;
    std::string why;
    if (!resolveDisc(device, disc, why)) {
        line("%s", why.c_str());
        return 1;
    }
    std::string src = source;
    const sim::Drive* srcDrive = nullptr;
    sim::World w;
    if (dummyMode) {
        sim::WorldLock lock;
        if (w.load())
            for (const sim::Drive& d : w.drives)
                if (d.matches(source) && source.rfind("/dev/", 0) == 0) {
                    srcDrive = &d;
                    src = d.imagePath();
                }
    }
    struct stat st;
    if (stat(src.c_str(), &st) != 0) {
        line("cannot find the source %s", source.c_str());
        return 1;
    }
    if (!dummyMode)
        limitDriveSpeed(disc.path, maxSpeed);
    Compare cmp(disc, maxSpeed);
    if (S_ISDIR(st.st_mode)) {
        IsoSession iso;
        if (!iso.open(disc.path, disc.lastSession)) {
            line("%s", iso.error().c_str());
            return 1;
        }
        compareTree(cmp, iso, src, "/");
        return finish(cmp);
    }
    // An image file or a reader's disc: byte for byte against the last
    // session. A disc as source is as long as its file system says.
    uint64_t size = (uint64_t)st.st_size;
    bool sourceIsDevice = S_ISBLK(st.st_mode) || srcDrive;
    if (sourceIsDevice) {
        iso9660_pvd_t pvd;
        if (!readPrimaryDescriptor(src, 0, pvd)) {
            line("the source %s holds no ISO 9660 file system", source.c_str());
            return 1;
        }
        size = (uint64_t)iso9660_get_pvd_space_size(&pvd) * 2048;
    }
    int fd = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    int discFd = open(disc.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || discFd < 0) {
        line("cannot open %s", fd < 0 ? source.c_str() : device.c_str());
        return 1;
    }
    cmp.compareData(fd, 0, nullptr, discFd, (uint32_t)disc.lastSession, size, "the image");
    close(fd);
    close(discFd);
    return finish(cmp);
}

}  // namespace
}  // namespace dez

int main(int argc, char** argv)
{
    std::string name = argv[0];
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    dez::dummyMode = name.size() > 6 && name.compare(name.size() - 6, 6, "-dummy") == 0;

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "-readISOHeader")
        return dez::readISOHeader(args[1], args[2]);
    int maxSpeed = 0;
    if (!args.empty() && args[0].rfind("maxSpeed=", 0) == 0) {
        char* end = nullptr;
        maxSpeed = (int)strtol(args[0].c_str() + 9, &end, 10);
        if (!end || *end || maxSpeed < 0)
            return dez::usage();
        args.erase(args.begin());
    }
    if (args.size() != 2)
        return dez::usage();
    return dez::verify(maxSpeed, args[0], args[1]);
}
