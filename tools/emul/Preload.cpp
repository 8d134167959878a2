// The entry points that put the emulated drives into a program's view of the
// system. Loaded with LD_PRELOAD, it answers for /dev/srN (block device) and
// /dev/sgN (SCSI generic) of every drive of the simulated world: open, the
// stat family, readlink, access, close/dup bookkeeping and ioctl. SG_IO goes
// to the drive (MmcDrive); everything else on such a descriptor is the
// drive's image file, which is what the descriptor really is, so read,
// pread and lseek need no help and a child given /dev/fd/N reads the disc.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "EmulLog.h"
#include "FastWaits.h"
#include "MmcDrive.h"

namespace {

// What a path names: which drive, and as which kind of node.
struct Node {
    int drive = -1;        // index in the world; -1 when the path is not ours
    bool generic = false;  // /dev/sgN rather than /dev/srN
    int number = 0;        // N of the node name
};

// Descriptors at or above this bound are not tracked: openNode refuses them with EMFILE, copyEntry
// and forget pass over them, and ours reports them as foreign.
constexpr int maxFds = 4096;
// What a descriptor stands for. A drive of -1 marks a slot that is not ours, and the other two
// fields count only when drive is 0 or more. After a dup several entries may name the same drive.
struct FdEntry {
    int drive = -1;
    bool generic = false;
    int number = 0;
};
// Indexed by descriptor number. The default values are constants, so the table is filled in before
// run-time initialisation starts and the entries adoptInheritedDrives makes at load are not wiped
// afterwards.
FdEntry fdTable[maxFds];
// Held by openNode, doIoctl and close around their calls into the drive code. Being recursive, it
// lets a thread that already holds it come back in through one of these entry points without
// blocking itself.
std::recursive_mutex emulMutex;

// The emulator's own work (reading the world, probing descriptors) must not
// leave an errno behind: programs look at errno after calls that succeed.
class KeepErrno {
public:
    KeepErrno() : saved(errno) {}
    ~KeepErrno() { errno = saved; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved;
};

// RTLD_NEXT looks only behind this library in the search order, so the result is the system's
// function and not the wrapper of the same name here; a plain call would come straight back. F
// must be the exact type of the function called name, since the cast checks nothing.
template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether wodim's bus scan sees the drives. It opens /dev/sg0, /dev/sg1, ...
// (so does a bus,target,lun address, which is looked up by that scan);
// DORizuverEmulBusScan=off leaves those names to the real system, as on a
// machine without the sg driver, where the drives answer by their block
// devices only.
bool busScanSeesDrives()
{
    // Only the exact value "off" hides the sg names; unset or anything else leaves them visible.
    // It is read anew for each sg path.
    const char* v = getenv("DORizuverEmulBusScan");
    return !(v && strcmp(v, "off") == 0);
}

// /dev/srN and /dev/sgN; N is the number the world gives the drive's block
// device (/dev/scdN). /dev/scdN itself answers only when asked for, since a
// system with udev has no such names.
Node nodeFor(const char* path)
{
    Node n;
    // The prefix test comes before the world is asked, so ordinary paths cost one short
    // comparison. A null path is not ours either and goes on to the real call.
    if (!path || strncmp(path, "/dev/", 5) != 0 || !emul::worldConfigured())
        return n;
    const char* rest = path + 5;
    const char* digits = nullptr;
    if (strncmp(rest, "sr", 2) == 0)
        digits = rest + 2;
    else if (strncmp(rest, "sg", 2) == 0) {
        if (!busScanSeesDrives())
            return n;
        digits = rest + 2;
        n.generic = true;
    } else if (strncmp(rest, "scd", 3) == 0 && getenv("DORizuverEmulScd"))
        digits = rest + 3;
    // The rest of the name must be one to three digits and nothing else: "sr0" passes, "sr",
    // "sr0p1" and "sr1000" do not. The length limit also keeps atoi far from overflow.
    if (!digits || !*digits || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 3)
        return n;
    n.number = atoi(digits);
    // From here the world is consulted, which may disturb errno; callers such as stat return
    // success right after this.
    KeepErrno keep;
    n.drive = emul::driveForNumber(n.number);
    return n;
}

// Also the bounds check for fdTable: code that indexes the table with a caller's descriptor asks
// this first.
bool ours(int fd) { return fd >= 0 && fd < maxFds && fdTable[fd].drive >= 0; }

void fillStat(const Node& n, struct stat* st)
{
    memset(st, 0, sizeof *st);
    st->st_mode = (n.generic ? S_IFCHR : S_IFBLK) | 0660;
    // 11 and 21 are the Linux major numbers of SCSI CD-ROM and SCSI generic devices, so a program
    // that identifies the node by st_rdev sees the right driver.
    st->st_rdev = n.generic ? makedev(21, n.number) : makedev(11, n.number);
    st->st_nlink = 1;
    st->st_gid = 24;  // cdrom
    st->st_blksize = 2048;
    st->st_dev = makedev(0, 5);
    // All nodes share one st_dev, so the inode has to tell them apart: sr1 gets 0x4002 and sg1
    // gets 0x4003. Programs compare the pair to see whether two names are the same file.
    st->st_ino = 0x4000 + n.number * 2 + (n.generic ? 1 : 0);
}

// Rebuilds the node from the table, so fstat on an open drive agrees with stat on its path instead
// of showing the regular image file behind it. The caller must have checked the descriptor with
// ours.
void fillStatFd(int fd, struct stat* st)
{
    Node n;
    n.drive = fdTable[fd].drive;
    n.generic = fdTable[fd].generic;
    n.number = fdTable[fd].number;
    fillStat(n, st);
}

// Opens the drive's image file in place of the node and notes in fdTable that the descriptor is a
// drive. Returns the descriptor with errno as it was on entry, or -1 with errno set.
int openNode(const Node& n, const char* path, int flags)
{
    std::lock_guard<std::recursive_mutex> g(emulMutex);
    emul::DriveWork own;
    int saved = errno;
    // The result is an errno value, with 0 meaning that the open may go ahead.
    int err = emul::openCheck(n.drive, flags);
    if (err) {
        emul::log("open %s flags 0x%x: %s", path, flags, strerror(err));
        errno = err;
        return -1;
    }
    std::string image = emul::imagePathOf(n.drive);
    static auto realOpen = real<int (*)(const char*, int, ...)>("open");
    // A write-only open becomes read-write. Of the caller's other flags only O_CLOEXEC is passed
    // on; O_TRUNC, for one, would empty the disc. O_CREAT is added so that a drive without an
    // image file yet gets an empty one.
    int mode = (flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR;
    int fd = realOpen(image.c_str(), mode | O_CREAT | (flags & O_CLOEXEC), 0644);
    if (fd < 0)
        return -1;
    // Such a descriptor could not be found again in the table and would behave as a plain file.
    // errno is set after close, which may change it.
    if (fd >= maxFds) {
        close(fd);
        errno = EMFILE;
        return -1;
    }
    fdTable[fd] = {n.drive, n.generic, n.number};
    emul::log("open %s flags 0x%x -> fd %d (drive %d)", path, flags, fd, n.drive);
    errno = saved;
    return fd;
}

// Resets the slot, so that the next file to receive this number is not taken for a drive.
void forget(int fd)
{
    if (fd >= 0 && fd < maxFds)
        fdTable[fd] = FdEntry();
}

// The target is written even when the source is not ours: if fd 3 is a drive and the program calls
// dup2(1, 3), entry 3 must be cleared or the new file would still answer as the drive.
void copyEntry(int from, int to)
{
    if (to >= 0 && to < maxFds)
        fdTable[to] = ours(from) ? fdTable[from] : FdEntry();
}

// Descriptors a program inherits across exec (growisofs hands its drive to
// a child of its own as fd 3) are the drives' image files: they are the
// drive again in the new program.
__attribute__((constructor)) void adoptInheritedDrives()
{
    if (!emul::worldConfigured())
        return;
    KeepErrno keep;
    // The image path of drive 0 supplies the directory the images live in. A descriptor is
    // recognised by its target having the form drive<digits>.img in that directory, so a change to
    // the naming of images has to be made here too.
    std::string prefix = emul::imagePathOf(0);
    prefix = prefix.substr(0, prefix.rfind('/') + 1) + "drive";
    static auto realReadlink = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
    // Only the first 256 descriptors are looked at; closed ones fail in readlink and are skipped.
    for (int fd = 0; fd < 256; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = realReadlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        // readlink does not terminate its result; the buffer was offered one byte short to leave
        // room for this.
        target[n] = 0;
        std::string t = target;
        // The 5 is one digit plus the four characters of ".img", which keeps the substr below from
        // getting a negative length.
        if (t.compare(0, prefix.size(), prefix) != 0 || t.size() < prefix.size() + 5 ||
            t.compare(t.size() - 4, 4, ".img") != 0)
            continue;
        std::string digits = t.substr(prefix.size(), t.size() - 4 - prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int drive = atoi(digits.c_str());
        // The index in the image name and the number in the node name are separate things, and the
        // table needs both. A negative number means the world has no such drive.
        int number = emul::numberOfDrive(drive);
        if (number < 0)
            continue;
        // The image's path does not tell whether it was opened as sr or sg, so an inherited
        // descriptor is always taken for the block device.
        fdTable[fd] = {drive, false, number};
        emul::log("fd %d inherited: drive %d", fd, drive);
    }
}

int answerIoctl(int fd, unsigned long request, void* arg);

// Takes the lock and looks after errno for answerIoctl: a result of 0 or more leaves errno as the
// program had it, while on failure the code set by the answer stays.
int doIoctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::recursive_mutex> g(emulMutex);
    emul::DriveWork own;
    int saved = errno;
    int r = answerIoctl(fd, request, arg);
    if (r >= 0)
        errno = saved;
    return r;
}

// Answers one request for a descriptor that ours has accepted. The return value is what the
// program's ioctl returns, and several requests carry their answer there and not through arg.
int answerIoctl(int fd, unsigned long request, void* arg)
{
    int drive = fdTable[fd].drive;
    switch (request) {
        case SG_IO: {
            auto* h = static_cast<sg_io_hdr_t*>(arg);
            // 'S' marks the version 3 sg header, the only layout handled here.
            if (!h || h->interface_id != 'S') {
                errno = ENOSYS;
                return -1;
            }
            return emul::sgIo(drive, h);
        }
        // Version numbers are major * 10000 + minor * 100 + revision, so this reads as 3.5.36.
        // Programs commonly look for at least 30000 before they use SG_IO.
        case SG_GET_VERSION_NUM:
            *static_cast<int*>(arg) = 30536;
            return 0;
        case SG_EMULATED_HOST:
            *static_cast<int*>(arg) = 0;
            return 0;
        case SG_GET_RESERVED_SIZE:
            *static_cast<int*>(arg) = 65536;
            return 0;
        // These settings are accepted but not stored: SG_GET_TIMEOUT and SG_GET_RESERVED_SIZE give
        // the same fixed answers afterwards.
        case SG_SET_RESERVED_SIZE:
        case SG_SET_TIMEOUT:
        case SG_SET_COMMAND_Q:
        case SG_SET_FORCE_PACK_ID:
        case SG_SET_DEBUG:
            return 0;
        // This request returns the timeout as its result, in clock ticks: 6000 is 60 seconds at
        // 100 ticks a second.
        case SG_GET_TIMEOUT:
            return 6000;
        case SG_GET_SCSI_ID: {
            auto* id = static_cast<struct sg_scsi_id*>(arg);
            memset(id, 0, sizeof *id);
            emul::address(drive, &id->host_no, &id->channel, &id->scsi_id, &id->lun);
            id->scsi_type = 5;  // CD/DVD
            id->h_cmd_per_lun = 1;
            return 0;
        }
        case SCSI_IOCTL_GET_IDLUN: {
            int host, channel, id, lun;
            emul::address(drive, &host, &channel, &id, &lun);
            int* p = static_cast<int*>(arg);
            // One byte each for id, lun, channel and host, from the lowest up: host 1, channel 0,
            // id 2, lun 0 gives 0x01000002.
            p[0] = (id & 0xff) | ((lun & 0xff) << 8) | ((channel & 0xff) << 16) | ((host & 0xff) << 24);
            p[1] = host;
            return 0;
        }
        case SCSI_IOCTL_GET_BUS_NUMBER: {
            int host, channel, id, lun;
            emul::address(drive, &host, &channel, &id, &lun);
            *static_cast<int*>(arg) = host;
            return 0;
        }
        case SCSI_IOCTL_PROBE_HOST: {
            // The buffer holds its length on entry and the host's name on return.
            const char name[] = "DORizuver emulated host";
            unsigned len = *static_cast<unsigned*>(arg);
            // The name is 24 bytes with its terminator. A shorter buffer gets only as many bytes
            // as it announced, without a terminator.
            if (len > sizeof name)
                len = sizeof name;
            memcpy(arg, name, len);
            // A positive result tells the caller that the host is present.
            return 1;
        }
        // The size in bytes, whereas BLKGETSIZE below counts 512-byte sectors, four to a block:
        // 1000 readable blocks are 2048000 bytes or 4000 sectors.
        case BLKGETSIZE64:
            *static_cast<unsigned long long*>(arg) = (unsigned long long)emul::readableBlocks(drive) * 2048;
            return 0;
        case BLKGETSIZE:
            *static_cast<unsigned long*>(arg) = (unsigned long)emul::readableBlocks(drive) * 4;
            return 0;
        case BLKSSZGET:
        case BLKBSZGET:
            *static_cast<int*>(arg) = 2048;
            return 0;
        case BLKRRPART:
        case BLKFLSBUF:
            return 0;
        // The CDS_ status code is the return value itself; arg is not used.
        case CDROM_DRIVE_STATUS:
            return emul::driveStatus(drive);
        case CDROM_DISC_STATUS:
            return emul::discStatus(drive);
        case CDROM_GET_CAPABILITY:
            return CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION |
                   CDC_MEDIA_CHANGED | CDC_GENERIC_PACKET | CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R |
                   CDC_DRIVE_STATUS;
        case CDROMEJECT:
            // True opens the tray and false closes it. The comma expression sets errno and yields
            // -1 in one step.
            return emul::eject(drive, true) ? 0 : (errno = EIO, -1);
        case CDROMCLOSETRAY:
            return emul::eject(drive, false) ? 0 : (errno = EIO, -1);
        case CDROM_LOCKDOOR:
        case CDROM_SELECT_SPEED:
        case CDROM_CLEAR_OPTIONS:
        case CDROM_SET_OPTIONS:
        case CDROM_MEDIA_CHANGED:
            return 0;
        case CDROMMULTISESSION: {
            auto* ms = static_cast<cdrom_multisession*>(arg);
            long lba = 0;
            bool xa = false;
            if (!emul::multisession(drive, &lba, &xa)) {
                errno = ENOMEDIUM;
                return -1;
            }
            // The caller chooses the address form by filling in addr_format beforehand, so it must
            // be read before the answer is written.
            bool msf = ms->addr_format == CDROM_MSF;
            if (msf) {
                // MSF addresses run 150 frames (two seconds) ahead of LBA, at 75 frames a second
                // and 4500 a minute. LBA 11702 becomes 11852, which is minute 2, second 38, frame
                // 2.
                long v = lba + 150;
                ms->addr.msf.minute = (unsigned char)(v / 4500);
                ms->addr.msf.second = (unsigned char)(v / 75 % 60);
                ms->addr.msf.frame = (unsigned char)(v % 75);
            } else {
                ms->addr.lba = (int)lba;
            }
            ms->xa_flag = xa ? 1 : 0;
            return 0;
        }
        default:
            // Unknown requests are not passed on to the image file. The log line shows which
            // request a program wanted, and ENOTTY is the usual answer of a device that does not
            // know one.
            emul::log("ioctl fd %d request 0x%lx: not emulated", fd, request);
            errno = ENOTTY;
            return -1;
    }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    // The mode argument exists only when the flags call for it. It matters to the real open alone;
    // openNode creates images with its own mode.
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return openNode(n, path, flags);
    static auto realOpen = real<int (*)(const char*, int, ...)>("open");
    return realOpen(path, flags, mode);
}

// Programs built with large file support bind to this name instead of open, so both must recognise
// the nodes.
int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return openNode(n, path, flags);
    static auto realOpen = real<int (*)(const char*, int, ...)>("open64");
    return realOpen(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    // Only absolute /dev paths match, so dirfd plays no part for a drive.
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return openNode(n, path, flags);
    static auto realOpenat = real<int (*)(int, const char*, int, ...)>("openat");
    return realOpenat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return openNode(n, path, flags);
    static auto realOpenat = real<int (*)(int, const char*, int, ...)>("openat64");
    return realOpenat(dirfd, path, flags, mode);
}

// Fortified builds call these two when the flags are not known at compile time. Going through the
// wrappers above lets them find the drives as well.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int close(int fd)
{
    if (ours(fd)) {
        std::lock_guard<std::recursive_mutex> g(emulMutex);
        emul::DriveWork own;
        KeepErrno keep;
        // Called for each tracked descriptor that is closed, duplicates included, and before
        // forget, which wipes the drive index it needs.
        emul::closed(fdTable[fd].drive);
        // The entry goes before the real close. Once that has run, another thread may be given the
        // same number, and clearing the slot then would erase its new entry.
        forget(fd);
    }
    static auto realClose = real<int (*)(int)>("close");
    return realClose(fd);
}

int dup(int fd)
{
    static auto realDup = real<int (*)(int)>("dup");
    int r = realDup(fd);
    if (r >= 0)
        copyEntry(fd, r);
    return r;
}

int dup2(int fd, int fd2)
{
    static auto realDup2 = real<int (*)(int, int)>("dup2");
    int r = realDup2(fd, fd2);
    // dup2 onto the same number changes nothing, so the entry stays as it is. dup3 needs no such
    // test because it fails with EINVAL in that case.
    if (r >= 0 && r != fd)
        copyEntry(fd, r);
    return r;
}

int dup3(int fd, int fd2, int flags)
{
    static auto realDup3 = real<int (*)(int, int, int)>("dup3");
    int r = realDup3(fd, fd2, flags);
    if (r >= 0)
        copyEntry(fd, r);
    return r;
}

static int fcntlCommon(const char* name, int fd, int cmd, va_list ap)
{
    // Read as a long so that integers and pointers, such as a struct flock, both pass through at
    // full width.
    long arg = va_arg(ap, long);
    // Not a static like the other lookups: two callers share this function with different names,
    // and a static would keep whichever came first.
    auto realFcntl = real<int (*)(int, int, ...)>(name);
    int r = realFcntl(fd, cmd, arg);
    // Only these two commands return a new descriptor. The results of others, such as flags from
    // F_GETFL, must not be taken for a table index.
    if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC))
        copyEntry(fd, r);
    return r;
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    int r = fcntlCommon("fcntl", fd, cmd, ap);
    va_end(ap);
    return r;
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    int r = fcntlCommon("fcntl64", fd, cmd, ap);
    va_end(ap);
    return r;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    // Descriptors that are not drives go to the real ioctl with the argument untouched.
    if (ours(fd))
        return doIoctl(fd, request, arg);
    static auto realIoctl = real<int (*)(int, unsigned long, ...)>("ioctl");
    return realIoctl(fd, request, arg);
}

// The stat family: glibc 2.33 and later export stat/fstat/lstat themselves;
// programs built against older ones call the __xstat versions.
int stat(const char* path, struct stat* st)
{
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, st), 0;
    static auto f = real<int (*)(const char*, struct stat*)>("stat");
    return f(path, st);
}
int stat64(const char* path, struct stat64* st)
{
    Node n = nodeFor(path);
    // The cast relies on struct stat and struct stat64 having the same layout, as they do on
    // 64-bit Linux.
    if (n.drive >= 0)
        return fillStat(n, reinterpret_cast<struct stat*>(st)), 0;
    static auto f = real<int (*)(const char*, struct stat64*)>("stat64");
    return f(path, st);
}
int lstat(const char* path, struct stat* st)
{
    // The nodes are never shown as symbolic links, so lstat gives the same answer as stat.
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, st), 0;
    static auto f = real<int (*)(const char*, struct stat*)>("lstat");
    return f(path, st);
}
int lstat64(const char* path, struct stat64* st)
{
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, reinterpret_cast<struct stat*>(st)), 0;
    static auto f = real<int (*)(const char*, struct stat64*)>("lstat64");
    return f(path, st);
}
int fstat(int fd, struct stat* st)
{
    if (ours(fd))
        return fillStatFd(fd, st), 0;
    static auto f = real<int (*)(int, struct stat*)>("fstat");
    return f(fd, st);
}
int fstat64(int fd, struct stat64* st)
{
    if (ours(fd))
        return fillStatFd(fd, reinterpret_cast<struct stat*>(st)), 0;
    static auto f = real<int (*)(int, struct stat64*)>("fstat64");
    return f(fd, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, st), 0;
    // With AT_EMPTY_PATH an empty path means dirfd itself, so this is an fstat in another form and
    // has to be answered from the table.
    if (!*path && (flags & AT_EMPTY_PATH) && ours(dirfd))
        return fillStatFd(dirfd, st), 0;
    static auto f = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return f(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags)
{
    return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}
int __xstat(int ver, const char* path, struct stat* st)
{
    // The ver argument names the stat layout the program was built for; it is only handed on to
    // the real function and does not alter the answer for a drive.
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, st), 0;
    static auto f = real<int (*)(int, const char*, struct stat*)>("__xstat");
    return f(ver, path, st);
}
int __xstat64(int ver, const char* path, struct stat64* st)
{
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, reinterpret_cast<struct stat*>(st)), 0;
    static auto f = real<int (*)(int, const char*, struct stat64*)>("__xstat64");
    return f(ver, path, st);
}
int __lxstat(int ver, const char* path, struct stat* st)
{
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, st), 0;
    static auto f = real<int (*)(int, const char*, struct stat*)>("__lxstat");
    return f(ver, path, st);
}
int __lxstat64(int ver, const char* path, struct stat64* st)
{
    Node n = nodeFor(path);
    if (n.drive >= 0)
        return fillStat(n, reinterpret_cast<struct stat*>(st)), 0;
    static auto f = real<int (*)(int, const char*, struct stat64*)>("__lxstat64");
    return f(ver, path, st);
}
int __fxstat(int ver, int fd, struct stat* st)
{
    if (ours(fd))
        return fillStatFd(fd, st), 0;
    static auto f = real<int (*)(int, int, struct stat*)>("__fxstat");
    return f(ver, fd, st);
}
int __fxstat64(int ver, int fd, struct stat64* st)
{
    if (ours(fd))
        return fillStatFd(fd, reinterpret_cast<struct stat*>(st)), 0;
    static auto f = real<int (*)(int, int, struct stat64*)>("__fxstat64");
    return f(ver, fd, st);
}

int access(const char* path, int mode)
{
    // Any mode is granted, even where the open itself would then be refused by openCheck.
    if (nodeFor(path).drive >= 0)
        return 0;
    static auto f = real<int (*)(const char*, int)>("access");
    return f(path, mode);
}

ssize_t readlink(const char* path, char* buf, size_t size)
{
    if (nodeFor(path).drive >= 0) {
        // Code that resolves paths takes EINVAL to mean the name is already final, so the node
        // name is kept and the image's path stays out of sight.
        errno = EINVAL;  // a device node, not a link
        return -1;
    }
    static auto f = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
    return f(path, buf, size);
}

}  // extern "C"
