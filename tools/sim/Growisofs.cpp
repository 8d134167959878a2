// growisofs-dummy: plays growisofs 7.1 against the simulated drives. With a
// directory it really runs the genisoimage named by $GENISOIMAGE and writes its
// output into the drive's image; with DEVICE=IMAGE it copies the image.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tools.h"

namespace sim {
namespace {

// Burns a simulated DVD by checking the drive and its medium, then passing the data chunk by chunk
// through Writer::put, which stores it in the drive's image file and paces it to the chosen speed.
// The chunks come from an image file or from the standard output of a forked mkisofs.
// growisofsMain decides from a local copy of the drive taken after opening it, while lasting
// changes go through consumeFault and updateDrive. Tracks and status are recorded last, so a run
// that fails or is killed earlier leaves the old track list in place. A dry run follows the same
// path but stores no sectors and returns before that final update.
struct Options {
    bool Z = false, M = false;
    std::string device, image;  // image: the part after "=" in -Z DEV=IMAGE
    bool dryRun = false, overburn = false, dvdCompat = false, noTray = false;
    int speed = 0;
    std::vector<std::string> mkisofsArgs;
};

// Sorts the arguments into growisofs' own options and those meant for mkisofs, which keep their
// order because mkisofs depends on it. It fails, with the reason in why, if neither -Z nor -M was
// seen.
bool parse(const Args& a, Options& o, std::string& why)
{
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& s = a[i];
        if (s.rfind("-Z", 0) == 0 || s.rfind("-M", 0) == 0) {
            (s[1] == 'Z' ? o.Z : o.M) = true;
            // The device may be glued to the option or be the next argument. In the second case
            // ++i consumes it, so that it does not end up among the mkisofs arguments. A trailing
            // -Z gives an empty device.
            std::string devArg = s.size() > 2 ? s.substr(2) : (i + 1 < a.size() ? a[++i] : "");
            // The first "=" splits the text, so an image path may contain further ones:
            // "/dev/sr0=a=b.iso" gives device "/dev/sr0" and image "a=b.iso". Without "=" the
            // position is npos and substr takes the whole text as the device.
            size_t eq = devArg.find('=');
            o.device = devArg.substr(0, eq);
            if (eq != std::string::npos)
                o.image = devArg.substr(eq + 1);
        } else if (s == "-dry-run")
            o.dryRun = true;
        else if (s == "-overburn")
            o.overburn = true;
        else if (s == "-dvd-compat")
            o.dvdCompat = true;
        else if (s.rfind("-use-the-force-luke", 0) == 0)
            o.noTray |= s.find("notray") != std::string::npos;
        else if (s.rfind("-speed=", 0) == 0)
            o.speed = atoi(s.c_str() + 7);
        else if (s == "-poor-man") {
        } else {
            o.mkisofsArgs.push_back(s);
            // -dvd-video tells growisofs to write a DVD-Video compatible disc
            // and goes on to mkisofs as well.
            if (s == "-dvd-video")
                o.dvdCompat = true;
        }
    }
    if (!o.Z && !o.M) {
        why = "growisofs: previous \"session\" device is not specified, do use -M or -Z option";
        return false;
    }
    return true;
}

// Debian's growisofs runs genisoimage, or the program named by GENISOIMAGE;
// it does not look at MKISOFS.
std::string mkisofsProgram()
{
    // A variable that is set but empty counts as unset.
    const char* p = getenv("GENISOIMAGE");
    if (p && *p)
        return p;
    return "genisoimage";
}

// Runs the program with -version and returns its last line that is not blank. The result is empty
// if the pipe cannot be made or the program cannot be executed, since that child prints nothing.
std::string mkisofsVersionLine(const std::string& prog)
{
    int p[2];
    if (pipe(p) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        // Both output streams go into the pipe, so the version is found whichever one the program
        // prints it on.
        dup2(p[1], 2);
        close(p[0]);
        execlp(prog.c_str(), prog.c_str(), "-version", (char*)nullptr);
        // _exit leaves without flushing the stdio buffers inherited from the parent, which would
        // otherwise be printed twice.
        _exit(127);
    }
    // The parent must give up its write end, or read would wait forever for an end of file after
    // the child is gone.
    close(p[1]);
    std::string all;
    char buf[1024];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        all.append(buf, (size_t)n);
    close(p[0]);
    // The child is reaped only after its output has been drained. Waiting first could block both
    // sides once the pipe is full.
    waitpid(pid, nullptr, 0);
    // The last line names the program actually run ("genisoimage 1.1.11 (Linux)").
    std::string last;
    size_t start = 0;
    while (start < all.size()) {
        size_t nl = all.find('\n', start);
        std::string l = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!trim(l).empty())
            last = l;
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return last;
}

// Picks the writing speed: the request if it lies below the drive's limit for this medium, else
// the limit. With a limit of 8, a request of 4 gives 4, while 0 (none) or 16 gives 8. The result
// is at least 1 because it is used as a divisor later.
int speedFor(const Drive& d, int requested)
{
    int max = d.speedFor(d.medium.kind);
    if (max <= 0)
        max = 1;
    return requested > 0 && requested < max ? requested : max;
}

// Prints the closing messages for the kind of medium. DVD+RW is tested ahead of overwritable() so
// that it gets its own de-icing and lead-out lines in any case.
void endLines(const Drive& d, const Options& o, const std::string& dev)
{
    const Medium& m = d.medium;
    err("%s: flushing cache\n", dev.c_str());
    if (m.kind == "DVD+RW") {
        err("%s: stopping de-icing\n", dev.c_str());
        err("%s: writing lead-out\n", dev.c_str());
        if (!o.noTray)
            err("%s: reloading tray\n", dev.c_str());
    } else if (m.overwritable()) {
        if (!o.noTray)
            err("%s: reloading tray\n", dev.c_str());
    } else {
        // DVD-R/-RW record the session in the drive's RMA, DVD+R close the track.
        err(m.kind == "DVD+R" ? "%s: closing track\n" : "%s: updating RMA\n", dev.c_str());
        err("%s: closing %s\n", dev.c_str(), o.dvdCompat ? "disc" : "session");
        if (!o.noTray)
            err("%s: reloading tray\n", dev.c_str());
    }
}

// The state of one burn, used for both the image and the directory mode. It is filled by position
// in growisofsMain, so the order of the first six members matters. The drive and the options are
// held by reference and must outlive it.
struct Writer {
    const Drive& d;
    const Options& o;
    double ts;
    int speed;
    long long total;  // bytes expected, -1 unknown (directory mode)
    bool progressLines;
    long hangSeconds = 0;
    bool kill = false, writeError = false;
    long long done = 0;
    double simTime = 0;
    int ticks = 0;

    // Takes n bytes written at lba (absolute) and reports like growisofs.
    bool put(long lba, const char* data, size_t n)
    {
        // The injected error strikes once half of the expected bytes are through, or 1 MiB if the
        // total is unknown. It is tested before storing, so the failing chunk leaves no trace: a 4
        // MiB image in 1 MiB chunks fails at the third call, when done is 2 MiB.
        if (writeError && done * 2 >= (total > 0 ? total : 2 * 1048576LL)) {
            err(":-[ WRITE@LBA=%lxh failed with SK=3h/WRITE ERROR]: Input/output error\n", lba);
            err(":-( write failed: Input/output error\n");
            return false;
        }
        // A null data pointer stands for zeros. They count towards the bytes and the time but are
        // not stored.
        if (!o.dryRun && data)
            writeSectors(d, lba, data, n);
        done += (long long)n;
        // 1x is taken as 1385000 bytes per second, so 1 MiB at 8x lasts about 0.095 s. simTime
        // adds up these unscaled seconds, which keeps the number of progress lines independent of
        // the timescale.
        double secs = (double)n / (1385000.0 * speed);
        simSleep(secs, ts);
        simTime += secs;
        // A line every 3.3 s of writing; the first one is skipped.
        while (progressLines && simTime >= 3.3 * (ticks + 1)) {
            // At 8x in 1 MiB chunks the 3.3 s mark is passed with chunk 35, which prints nothing,
            // and the 6.6 s mark with chunk 70, which prints the first line. A chunk that passes
            // several marks goes round the loop once for each.
            ++ticks;
            if (ticks == 1)
                continue;
            // The tests on total avoid a division by zero and a negative remaining time when the
            // size is unknown or zero.
            double pct = total > 0 ? 100.0 * (double)done / (double)total : 0;
            double left = total > 0 ? (double)(total - done) / (1385000.0 * speed) : 0;
            out("%11lld/%lld (%4.1f%%) @%.1fx, remaining %d:%02d RBU %5.1f%% UBU %5.1f%%\n", done, total, pct,
                (double)speed, (int)left / 60, (int)left % 60, 100.0, 99.8);
        }
        // The stall comes once, after the first 1 MiB, and clearing hangSeconds keeps it from
        // repeating. It ignores the timescale.
        if (hangSeconds > 0 && done >= 1048576) {
            sleep((unsigned)hangSeconds);  // real seconds: the drive stops answering
            hangSeconds = 0;
        }
        // The kill comes after the chunk is stored, so the image already holds new data while the
        // recorded tracks are still the old ones. The "::" is needed because the member kill hides
        // the function.
        if (kill && done * 2 >= (total > 0 ? total : 2 * 1048576LL))
            ::kill(getpid(), SIGKILL);
        return true;
    }

    // Reports the nominal speed as the average, not a measured one, and counts whole 2 KiB
    // sectors, rounding down.
    void summary()
    {
        double avg = (double)speed;
        out("builtin_dd: %lld*2KB out @ average %.1fx%dKBps\n", done / 2048, avg, 1385);
    }
};

}  // namespace

// Runs one burn and returns the exit code: 150 for bad usage, 128 combined with an errno value
// when the burn is refused at the start, plain ENOSPC or EIO when the data does not fit or a write
// fails, and 1 when mkisofs fails. The order of the checks decides which message appears if
// several apply.
int growisofsMain(const Args& args)
{
    if (args.size() == 1 && (args[0] == "-version" || args[0] == "--version")) {
        out("* growisofs by <appro@fy.chalmers.se>, version 7.1,\n");
        out("  front-ending to %s: %s\n", mkisofsProgram().c_str(), mkisofsVersionLine(mkisofsProgram()).c_str());
        return 0;
    }
    Options o;
    std::string why;
    if (!parse(args, o, why)) {
        err("%s\n", why.c_str());
        return 150;
    }
    World w;
    Drive* dp = nullptr;
    bool found = openDrive(o.device, w, dp);
    // The fault's number says how many runs fail. consumeFault removes the whole entry, so it is
    // put back with one less while more than one round is left: 3 makes this run and the next two
    // fail, and 0 or 1 only this one.
    if (found && findFault(*dp, "unabletoopen")) {
        long rounds = 0;
        consumeFault(dp->index, "unabletoopen", &rounds);
        if (rounds > 1)
            updateDrive(dp->index, [&](Drive& x) { x.faults.push_back({"unabletoopen", rounds - 1}); });
        err(":-( unable to open64(\"%s\",O_RDONLY): Device or resource busy\n", o.device.c_str());
        return 128 | EBUSY;
    }
    if (!found) {
        if (!o.image.empty())
            err(":-( \"%s=%s\": unexpected errno:No such file or directory\n", o.device.c_str(), o.image.c_str());
        else
            err(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", o.device.c_str());
        return 128 | ENOENT;
    }
    // This is a copy, so faults consumed further down stay listed in d. The findFault tests below
    // therefore show what was pending at this moment.
    Drive d = *dp;
    const std::string& dev = o.device;
    if (o.image.empty() && o.mkisofsArgs.empty()) {
        err("growisofs: no %s options specified, aborting...\n", "genisoimage");
        return 128 | EINVAL;
    }
    if (!o.image.empty() && !o.mkisofsArgs.empty()) {
        err("growisofs: no %s options are permitted with =, aborting...\n", "genisoimage");
        return 128 | EINVAL;
    }
    Medium& m = d.medium;
    if (d.trayOpen || !m.present()) {
        err(":-[ READ DVD STRUCTURE failed with SK=2h/MEDIUM NOT PRESENT - %s]: No medium found\n",
            d.trayOpen ? "TRAY OPEN" : "TRAY CLOSED");
        return 128 | ENOMEDIUM;
    }
    if (!m.isDVD()) {
        err(":-( %s: mounted media doesn't appear to be [supported] DVD\xc2\xb1RW, DVD\xc2\xb1R or Blu-ray Disc\n",
            dev.c_str());
        return 128 | EMEDIUMTYPE;
    }
    // A speed of 0 means the drive has no entry for writing this kind of disc.
    if (!m.writable() || d.speedFor(m.kind) <= 0) {
        err(":-( %s: media is not recognized as recordable DVD: %X\n", dev.c_str(), 0x10);
        return 128 | EMEDIUMTYPE;
    }

    // Where the new data goes and what mkisofs must be told about the old.
    long seekBlock = 0, lastStart = 0, next = 0;
    if (o.M) {
        // On overwritable media the current volume descriptors are found from the start of the
        // disc, because each -M run copies the new ones back there. On sequential media they
        // belong to the last session. A size of 0 means there is no file system to extend.
        long prev = isoVolumeSize(d.imagePath(), m.overwritable() ? 0 : m.lastSessionStart());
        if (m.tracks.empty() || prev == 0) {
            err(":-( unable to pread64(2) primary volume descriptor: Input/output error\n");
            err("    you most likely want to use -Z option.\n");
            return 128 | EINVAL;
        }
        if (m.overwritable()) {
            lastStart = 16;
            // Rounds the end of the old volume up to a full block of 16 sectors, so a volume of
            // 1000 sectors continues at 1008.
            next = (prev + 15) / 16 * 16;
        } else {
            if (m.status == "closed") {
                err(":-( media is not appendable\n");
                return 128 | EMEDIUMTYPE;
            }
            lastStart = m.lastSessionStart();
            next = m.nextWritable();
        }
        seekBlock = next;
    } else if (!m.overwritable() && !m.tracks.empty() && !m.erasable()) {
        // -Z on write-once media that already holds data.
        err(":-( media is not appendable\n");
        return 128 | EMEDIUMTYPE;
    }

    int speed = speedFor(d, o.speed);
    std::string prog = mkisofsProgram();
    bool zero = o.image == "/dev/zero";
    // The seek is shown in 32 KiB units of 16 sectors each, so sector 1008 appears as seek=63.
    if (!o.image.empty())
        out("Executing 'builtin_dd if=%s of=%s obs=32k seek=%ld'\n", o.image.c_str(), dev.c_str(), seekBlock / 16);
    else {
        // This text is only for display. The child builds its real argument list separately, and
        // the two must be kept in step.
        std::string cmd = prog;
        if (o.M)
            cmd += " -C " + std::to_string(lastStart) + "," + std::to_string(next) + " -M /dev/fd/3";
        for (const std::string& a : o.mkisofsArgs)
            cmd += " " + a;
        out("Executing '%s | builtin_dd of=%s obs=32k seek=%ld'\n", cmd.c_str(), dev.c_str(), seekBlock / 16);
    }
    // Kept in a variable because the final update needs it again to mark the disc as formatted.
    bool preformat = m.kind == "DVD+RW" && !m.formatted;
    if (preformat && !o.dryRun)
        err("%s: pre-formatting blank DVD+RW...\n", dev.c_str());
    // growisofs counts the drive's speed in units of 1352 KiB/s (a DVD's
    // 1385 kB/s), so 8x shows as 8.2x.
    err("%s: \"Current Write Speed\" is %.1fx%dKBps.\n", dev.c_str(), speed * 1385.0 / 1352, 1352);

    // The total starts at -1 for unknown and is set once an image's size is known. Progress lines
    // appear only in image mode.
    Writer wr{d, o, w.timescale, speed, -1, !o.image.empty()};
    // Looking at the local copy first avoids touching the stored state when there is no such
    // fault. A hang given without a number arrives as 0 and becomes 5 seconds.
    if (findFault(d, "hang")) {
        consumeFault(d.index, "hang", &wr.hangSeconds);
        if (wr.hangSeconds <= 0)
            wr.hangSeconds = 5;
    }
    if (findFault(d, "kill"))
        wr.kill = consumeFault(d.index, "kill");
    if (findFault(d, "writeerror"))
        wr.writeError = consumeFault(d.index, "writeerror");

    // With -Z seekBlock is 0, so the whole capacity counts as free even if the disc holds data
    // that will be replaced.
    long free = m.capacity - seekBlock;
    // In image mode this 1 MiB buffer also sets the step in which time, progress and faults are
    // handled.
    std::vector<char> buf(1 << 20);
    if (!o.image.empty()) {
        int fd = -1;
        long long size;
        if (zero) {
            size = (long long)free * 2048;
        } else {
            // Naming a simulated drive as the source reads that drive's image file, which makes
            // disc to disc copies possible.
            std::string path = resolveSourcePath(o.image, w);
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0) {
                err(":-( unable to open64(\"%s\",O_RDONLY): %s\n", o.image.c_str(), strerror(errno));
                return 128 | ENOENT;
            }
            size = st.st_size;
        }
        // Rounds up, so that 2049 bytes need 2 blocks.
        long blocks = (long)((size + 2047) / 2048);
        // The && consumes the fault only if it is pending. It forces the "does not fit" path
        // whatever the real size.
        bool noFit = findFault(d, "maynotfit") && consumeFault(d.index, "maynotfit");
        if (noFit || blocks > free) {
            err(":-( %s: %ld blocks are free, %ld to be written!\n", dev.c_str(), free, blocks);
            if (!o.overburn) {
                if (fd >= 0)
                    close(fd);
                return ENOSPC;
            }
            err(":-! ignoring...\n");
        }
        wr.total = size;
        // The image is emptied here because the loop passes null data for zeros, and old sectors
        // would otherwise remain.
        if (zero && !o.dryRun)
            clearImage(d);
        long long at = 0;
        while (at < size) {
            size_t n = (size_t)std::min<long long>((long long)buf.size(), size - at);
            if (fd >= 0) {
                ssize_t r = pread(fd, buf.data(), n, at);
                if (r <= 0)
                    break;
                // A short read is passed on as it is, and at advances by the same amount, so the
                // next pread continues right behind it.
                n = (size_t)r;
            }
            // Zeros need not be stored: the image of a zeroed disc stays empty.
            if (!wr.put(seekBlock + (long)(at / 2048), fd >= 0 ? buf.data() : nullptr, n)) {
                if (fd >= 0)
                    close(fd);
                return EIO;
            }
            at += (long long)n;
            // One chunk is enough to show the messages of a dry run.
            if (o.dryRun)
                break;
        }
        if (fd >= 0)
            close(fd);
    } else {
        int p[2];
        if (pipe(p) != 0)
            return 1;
        // The old image is opened before the fork so that the child can inherit it for "-M
        // /dev/fd/3".
        int prevFd = o.M ? open(d.imagePath().c_str(), O_RDONLY) : -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            // Both pipe ends are closed before descriptor 3 is set up. One of them may itself be
            // number 3, and closing it afterwards would close the old image again.
            close(p[0]);
            close(p[1]);
            if (prevFd >= 0) {
                dup2(prevFd, 3);
                // If the image already has number 3, dup2 changes nothing and the descriptor has
                // to stay open.
                if (prevFd != 3)
                    close(prevFd);
            }
            std::vector<std::string> av{prog};
            if (o.M) {
                av.push_back("-C");
                av.push_back(std::to_string(lastStart) + "," + std::to_string(next));
                av.push_back("-M");
                av.push_back("/dev/fd/3");
            }
            av.insert(av.end(), o.mkisofsArgs.begin(), o.mkisofsArgs.end());
            // These pointers lead into the strings of av, which must not change between here and
            // execvp.
            std::vector<char*> argv;
            for (std::string& s : av)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            err(":-( unable to execute %s: %s\n", prog.c_str(), strerror(errno));
            _exit(127);
        }
        // Without this close the read loop would never see the end of the child's output.
        close(p[1]);
        if (prevFd >= 0)
            close(prevFd);
        long long at = 0;
        bool ok = true;
        for (;;) {
            ssize_t n = read(p[0], buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (!wr.put(seekBlock + (long)(at / 2048), buf.data(), (size_t)n)) {
                ok = false;
                break;
            }
            at += n;
            // A dry run stops mkisofs after 64 KiB, which is enough to show that it started and
            // produced data.
            if (o.dryRun && at >= 65536)
                break;
        }
        // Closing the read end before waiting keeps a child that is still writing from blocking on
        // a full pipe, which would make waitpid hang.
        close(p[0]);
        if (!ok || o.dryRun)
            kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // An own write error or a dry run is settled before looking at the child's status, since
        // the SIGTERM sent above would look like a failure of mkisofs.
        if (!ok)
            return EIO;
        if (o.dryRun)
            return 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            err(":-( %s has failed: %d\n", prog.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : 128);
            return 1;
        }
        if (wr.done == 0) {
            err(":-( no data was written\n");
            return 1;
        }
    }
    if (o.dryRun)
        return 0;
    wr.summary();
    if (o.M && m.overwritable()) {
        // The new session's volume descriptors replace the old ones at 16.
        int fd = open(d.imagePath().c_str(), O_RDWR);
        if (fd >= 0) {
            char vd[2048];
            for (long s = 0; s < 16; ++s) {
                // The copy runs from the new session's first descriptor up to and including the
                // terminator, type 255, and covers at most 16 sectors.
                if (pread(fd, vd, sizeof vd, (off_t)(next + 16 + s) * 2048) != (ssize_t)sizeof vd)
                    break;
                unsigned char* u = reinterpret_cast<unsigned char*>(vd);
                if (u[0] == 1 || u[0] == 2) {
                    // The session's descriptors count only the new blocks;
                    // at sector 16 they must cover the whole grown volume.
                    unsigned long size =
                        (unsigned long)next + (u[80] | u[81] << 8 | u[82] << 16 | (unsigned long)u[83] << 24);
                    // ISO 9660 stores the size twice, little-endian in bytes 80 to 83 and
                    // big-endian in 84 to 87. With next at 1008 and 500 new blocks, both receive
                    // 1508.
                    for (int k = 0; k < 4; ++k) {
                        u[80 + k] = (unsigned char)(size >> (8 * k));
                        u[87 - k] = (unsigned char)(size >> (8 * k));
                    }
                }
                if (pwrite(fd, vd, sizeof vd, (off_t)(16 + s) * 2048) < 0)
                    break;
                if ((unsigned char)vd[0] == 255)
                    break;
            }
            close(fd);
        }
        err("%s: copying volume descriptor(s)\n", dev.c_str());
    }
    // Finishing the disc takes 30 simulated seconds at 1x, so 3.75 at 8x.
    simSleep(30.0 / speed, w.timescale);
    endLines(d, o, dev);
    // growisofs writes whole 32 KiB blocks: a session of sequential media
    // ends on a multiple of 16 sectors.
    long sectors = (long)((wr.done + 32767) / 32768 * 16);
    // Changes go to x, the drive handed in by updateDrive, and not to d, which still lists the
    // faults consumed above. For the rounding, 100000 bytes make 4 blocks of 32 KiB, so 64
    // sectors.
    updateDrive(d.index, [&](Drive& x) {
        Medium& mm = x.medium;
        if (preformat)
            mm.formatted = true;
        // A zeroed disc has no tracks. Sequential media become blank again, while overwritable
        // ones report closed.
        if (zero) {
            mm.tracks.clear();
            mm.status = mm.overwritable() ? "closed" : "blank";
            return;
        }
        if (!o.M && !mm.overwritable())
            mm.tracks.clear();  // a sequential DVD-RW written anew
        if (mm.overwritable()) {
            // Overwritable media keep a single track from sector 0. Its length is read from the
            // descriptors copied above, so this has to come after that copy. Without an ISO file
            // system the end of the written data is used.
            long vs = isoVolumeSize(x.imagePath(), 0);
            mm.tracks.clear();
            mm.tracks.push_back(Track{0, vs > 0 ? vs : seekBlock + sectors, false, 1});
            mm.status = "closed";  // a formatted DVD+RW always reports complete
        } else {
            mm.tracks.push_back(Track{seekBlock, sectors, false, mm.sessionCount() + 1});
            // A disc closed here is refused by a later -M as not appendable.
            mm.status = o.dvdCompat ? "closed" : "appendable";
        }
    });
    return 0;
}

}  // namespace sim
