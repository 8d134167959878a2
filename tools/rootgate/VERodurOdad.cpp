// VERodurOdad: the server's root gate. Installed set-user-id root, it does
// exactly two things for the unprivileged server:
//
//   VERodurOdad -listIDEDevices
//       one line per IDE CD drive in /proc/ide: "/dev/hdX cdrom DRIVER ..."
//       (nothing on kernels without /proc/ide)
//   VERodurOdad -prepareDevice dev=PATH uid=N
//       gives the CD block device PATH to user N (owner N, mode u+rw)
//
// Because it runs with root rights it accepts nothing else: PATH must be
// /dev/hd<letter>, /dev/scd<number> or /dev/sr<number> and a block device
// (never followed through a symbolic link), N a plain decimal number.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string l;
    std::getline(in, l);
    return l;
}

std::string procIde()
{
    // Another directory may be named only when no rights were gained, so
    // that tests can show the listing on kernels without /proc/ide.
    const char* alt = getenv("VERodurOdadProcIde");
    if (alt && *alt && getuid() == geteuid() && getgid() == getegid())
        return alt;
    return "/proc/ide";
}

int listIDEDevices()
{
    std::string base = procIde();
    for (char c = 'a'; c <= 'z'; ++c) {
        std::string dir = base + "/hd" + c;
        std::string media = firstLine(dir + "/media");
        if (media.rfind("cdrom", 0) != 0)
            continue;
        std::string driver = firstLine(dir + "/driver");
        if (driver.empty())
            driver = "unknown";
        printf("/dev/hd%c cdrom %s\n", c, driver.c_str());
    }
    return 0;
}

bool digitsOnly(const char* s, size_t maxLen)
{
    size_t n = strlen(s);
    if (n == 0 || n > maxLen)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// /dev/hd<letter>, /dev/scd<number>, /dev/sr<number> and nothing else.
bool allowedDevice(const char* p)
{
    if (strncmp(p, "/dev/hd", 7) == 0)
        return p[7] >= 'a' && p[7] <= 'z' && p[8] == 0;
    if (strncmp(p, "/dev/scd", 8) == 0)
        return digitsOnly(p + 8, 3);
    if (strncmp(p, "/dev/sr", 7) == 0)
        return digitsOnly(p + 7, 3);
    return false;
}

int refuse(const char* why)
{
    fprintf(stderr, "VERodurOdad: refused: %s\n", why);
    return 2;
}

int prepareDevice(const char* devArg, const char* uidArg)
{
    if (strncmp(devArg, "dev=", 4) != 0)
        return refuse("expected dev=PATH");
    if (strncmp(uidArg, "uid=", 4) != 0)
        return refuse("expected uid=N");
    const char* path = devArg + 4;
    const char* uidText = uidArg + 4;
    if (!allowedDevice(path))
        return refuse("not a CD block device name (/dev/hd*, /dev/scd*, /dev/sr*)");
    if (!digitsOnly(uidText, 10))
        return refuse("the uid must be a decimal number");
    unsigned long uid = strtoul(uidText, nullptr, 10);
    if (uid >= (unsigned long)UINT_MAX)
        return refuse("uid out of range");

    // Opened once, without following links, and changed through the
    // descriptor, so that the checked file is the changed one.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "VERodurOdad: cannot open %s: %s\n", path, strerror(errno));
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
        close(fd);
        return refuse("not a block device");
    }
    int rc = 0;
    if (fchown(fd, (uid_t)uid, (gid_t)-1) != 0 || fchmod(fd, (st.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
        fprintf(stderr, "VERodurOdad: cannot give %s to uid %lu: %s\n", path, uid, strerror(errno));
        rc = 1;
    }
    close(fd);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "-listIDEDevices") == 0)
        return listIDEDevices();
    if (argc == 4 && strcmp(argv[1], "-prepareDevice") == 0)
        return prepareDevice(argv[2], argv[3]);
    fprintf(stderr, "usage: VERodurOdad -listIDEDevices | VERodurOdad -prepareDevice dev=PATH uid=N\n");
    return 2;
}
