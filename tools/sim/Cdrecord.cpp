// cdrecord-dummy: plays wodim 1.1.11 against the simulated drives. It prints
// the lines of the real program on the same streams, in the same order and
// with the same exit codes, and really writes the track data into the
// drive's image so that what was burned can be read back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>

#include "Scsi.h"
#include "Tools.h"

namespace sim {
namespace {

struct Options {
    std::string dev;
    bool devGiven = false;
    int verbose = 0, scsiVerbose = 0;
    bool scanbus = false, devices = false, inq = false, toc = false, msinfo = false, atip = false;
    bool eject = false, load = false, version = false, help = false, checkdrive = false;
    std::string blank;
    int speed = -1;
    bool dummy = false, multi = false, dao = false, overburn = false, nofix = false;
    bool waiti = false, burnfree = false;
    bool modeGiven = false;  // -tao, -dao/-sao or -raw*
    bool dataGiven = false;  // an explicit -data keeps the TOC type CD-ROM with -multi
    bool isosize = false;
    std::string fifoSize;  // fs=
    int gracetime = 4;
    struct TrackArg {
        std::string path;
        bool audio = false, pad = false, isosize = false;
        long tsize = -1;   // sectors
        long padsize = 0;  // sectors
    };
    std::vector<TrackArg> tracks;
};

// "1234", "1234s", "12k", "3m" as cdrecord reads sizes; returns sectors for
// tsize/padsize (bytes are rounded up to whole sectors).
long parseSize(const std::string& v)
{
    char* end = nullptr;
    double n = strtod(v.c_str(), &end);
    std::string unit = end ? end : "";
    double bytes = n;
    if (unit == "s")
        return (long)n;
    if (unit == "k" || unit == "K")
        bytes = n * 1024;
    else if (unit == "m" || unit == "M")
        bytes = n * 1048576;
    else if (unit == "f")
        bytes = n * 2048;
    return (long)std::ceil(bytes / 2048.0);
}

bool parse(const Args& args, Options& o, std::string& bad)
{
    bool audio = false, pad = false, isosize = false;
    long tsize = -1, padsize = 0;
    for (const std::string& a : args) {
        auto val = [&](const char* key) -> const char* {
            size_t n = strlen(key);
            return a.compare(0, n, key) == 0 ? a.c_str() + n : nullptr;
        };
        const char* v;
        if ((v = val("dev="))) {
            o.dev = v;
            o.devGiven = true;
        } else if (a == "-v" || a == "-verbose")
            o.verbose++;
        else if (a == "-vv")
            o.verbose += 2;
        else if (a == "-V" || a == "-Verbose")
            o.scsiVerbose++;
        else if (a == "-VV")
            o.scsiVerbose += 2;
        else if (a == "-scanbus")
            o.scanbus = true;
        else if (a == "--devices" || a == "-devices")
            o.devices = true;
        else if (a == "-inq")
            o.inq = true;
        else if (a == "-toc")
            o.toc = true;
        else if (a == "-msinfo")
            o.msinfo = true;
        else if (a == "-atip")
            o.atip = true;
        else if (a == "-eject")
            o.eject = true;
        else if (a == "-load")
            o.load = true;
        else if (a == "-version" || a == "--version")
            o.version = true;
        else if (a == "-help" || a == "--help" || a == "-h")
            o.help = true;
        else if (a == "-checkdrive" || a == "-prcap")
            o.checkdrive = true;
        else if ((v = val("blank=")))
            o.blank = v;
        else if ((v = val("speed=")))
            o.speed = atoi(v);
        else if (a == "-dummy")
            o.dummy = true;
        else if (a == "-multi")
            o.multi = true;
        else if (a == "-dao" || a == "-sao")
            o.dao = o.modeGiven = true;
        else if (a == "-tao") {
            o.dao = false;
            o.modeGiven = true;
        } else if (a == "-raw" || a == "-raw96r" || a == "-raw96p" || a == "-raw16")
            o.modeGiven = true;
        else if (a == "-overburn")
            o.overburn = true;
        else if (a == "-nofix")
            o.nofix = true;
        else if (a == "-waiti")
            o.waiti = true;
        else if ((v = val("driveropts=")))
            o.burnfree = strstr(v, "burnfree") != nullptr;
        else if ((v = val("gracetime=")))
            o.gracetime = atoi(v);
        else if (a == "-data" || a == "-xa" || a == "-mode2" || a == "-xa1") {
            audio = false;
            if (a == "-data")
                o.dataGiven = true;
        } else if (a == "-audio")
            audio = true;
        else if (a == "-pad")
            pad = true;
        else if (a == "-nopad")
            pad = false;
        else if (a == "-isosize")
            isosize = o.isosize = true;
        else if ((v = val("tsize=")))
            tsize = parseSize(v);
        else if ((v = val("padsize=")))
            padsize = parseSize(v);
        else if ((v = val("fs=")))
            o.fifoSize = v;
        else if (val("ts=") || val("timeout=") || val("driver=") || val("pregap=") || val("defpregap=") ||
                 val("mcn=") || val("isrc=") || val("index=") || val("debug=") || a == "-immed" || a == "-force" ||
                 a == "-s" || a == "-silent" || a == "-nopreemp" || a == "-preemp" || a == "-copy" || a == "-nocopy" ||
                 a == "-swab" || a == "-text" || a == "-ignsize" || a == "-useinfo" || a == "-shorttrack" ||
                 a == "-fix" || a == "-lock" || a == "-reset" || a == "-abort") {
            // Accepted and without effect on a simulated drive.
        } else if (a == "-" || a[0] != '-') {
            Options::TrackArg t;
            t.path = a;
            // Like the real program, files named *.wav or *.au are audio
            // tracks even without -audio.
            auto endsWith = [&](const char* suf) {
                size_t n = strlen(suf);
                return a.size() > n && strcasecmp(a.c_str() + a.size() - n, suf) == 0;
            };
            t.audio = audio || endsWith(".wav") || endsWith(".au");
            t.pad = pad;
            t.isosize = isosize;
            t.tsize = tsize;
            t.padsize = padsize;
            o.tracks.push_back(t);
            // tsize, padsize and -isosize belong to the next track only.
            tsize = -1;
            padsize = 0;
            isosize = false;
        } else {
            bad = a;
            return false;
        }
    }
    return true;
}

void cannotOpenDriver()
{
    err("wodim: No such file or directory. \n");
    err("Cannot open SCSI driver!\n");
    err("For possible targets try 'wodim --devices' or 'wodim -scanbus'.\n");
    err("For possible transport specifiers try 'wodim dev=help'.\n");
    err("For IDE/ATAPI devices configuration, see the file README.ATAPI.setup from\n");
    err("the wodim documentation.\n");
}

// Runs the installed wodim for its long help texts, which are the program's
// own; without it a short usage in the same layout is printed.
int realOrShortHelp(const char* arg)
{
    const char* path = getenv("DORizuverRealCdrecord");
    std::string prog = path ? path : "wodim";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        execlp(prog.c_str(), prog.c_str(), arg, (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (strcmp(arg, "-help") == 0) {
        err("Usage: wodim [options] track1...trackn\nOptions:\n");
        err("\t-version\tprint version information and exit\n");
        err("\tdev=target\tSCSI target to use as CD/DVD-Recorder\n");
        err("\tgracetime=#\tset the grace time before starting to write to #.\n");
        err("\t-scanbus\tscan the SCSI and IDE buses and exit\n");
        err("\tblank=type\tblank a CD-RW disc (see blank=help)\n");
        err("\t-msinfo\t\tretrieve multi-session info for genisoimage\n");
    } else {
        err("Blanking options:\n");
        for (const char* t :
             {"all", "disc", "disk", "fast", "minimal", "track", "unreserve", "trtail", "unclose", "session"})
            err("\t%s\n", t);
    }
    return 0;
}

std::string pad(const std::string& s, size_t n)
{
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

// --devices: the drives with their native names, as wodim lists them; the
// exit code is the number found.
int listDevices(World& w)
{
    std::vector<const Drive*> found;
    for (const Drive& d : w.drives)
        if (d.device.rfind("/dev/scd", 0) == 0 || d.device.rfind("/dev/hd", 0) == 0 ||
            d.device.rfind("/dev/sr", 0) == 0)
            found.push_back(&d);
    if (found.empty()) {
        cannotOpenDriver();
        return 255;
    }
    out("wodim: Overview of accessible drives (%d found) :\n", (int)found.size());
    out("-------------------------------------------------------------------------\n");
    int n = 0;
    for (const Drive* d : found)
        out("%2d  dev='%s'\t%s : '%s' '%s'\n", n++, d->device.c_str(), "rwrw--", trim(d->vendor).c_str(),
            trim(d->model).c_str());
    out("-------------------------------------------------------------------------\n");
    return (int)found.size();
}

// A drive that stops answering while it is asked: the run prints nothing
// for the fault's real (unscaled) seconds.
void hangIfFaulted(const std::vector<const Drive*>& drives, const char* fault)
{
    long seconds = 0;
    for (const Drive* d : drives) {
        long s = 0;
        if (findFault(*d, fault) && consumeFault(d->index, fault, &s))
            seconds = std::max(seconds, s > 0 ? s : 5);
    }
    if (seconds > 0)
        sleep((unsigned)seconds);
}

int scanbus(World& w, bool atapi)
{
    if (atapi) {
        err("WARNING: the ATAPI: method is considered deprecated on modern kernels!\n");
        err("Mapping device specification to ATA: method now.\n");
        err("To force the old ATAPI: method, replace ATAPI: with OLDATAPI:\n");
    }
    // The bus scan opens /dev/hd* (ATA method) or /dev/scd* (plain scan) and
    // never /dev/sr*, so drives known only by an sr name stay invisible.
    auto visible = [&](const Drive& d) {
        if (atapi)
            return d.device.rfind("/dev/hd", 0) == 0;
        return d.device.rfind("/dev/scd", 0) == 0 || d.device.rfind("/dev/hd", 0) == 0;
    };
    std::vector<const Drive*> found;
    for (const Drive& d : w.drives)
        if (visible(d))
            found.push_back(&d);
    if (found.empty()) {
        cannotOpenDriver();
        return 255;
    }
    hangIfFaulted(found, "scanhang");
    std::vector<int> buses;
    for (const Drive* d : found)
        if (std::find(buses.begin(), buses.end(), d->bus) == buses.end())
            buses.push_back(d->bus);
    std::sort(buses.begin(), buses.end());
    for (int bus : buses) {
        out("scsibus%d:\n", bus);
        for (int t = 0; t < 8; ++t) {
            const Drive* d = nullptr;
            for (const Drive* x : found)
                if (x->bus == bus && x->target == t && x->lun == 0)
                    d = x;
            char addr[32];
            int n = snprintf(addr, sizeof addr, "%d,%d,%d", bus, t, 0);
            std::string line = std::string("\t") + addr + (n < 8 ? "\t" : " ");
            char num[16];
            snprintf(num, sizeof num, "%3d) ", bus * 100 + t);
            line += num;
            if (d)
                line += "'" + pad(d->vendor, 8) + "' '" + pad(d->model, 16) + "' '" + pad(d->revision, 4) +
                        "' Removable " + d->type;
            else
                line += "*";
            out("%s\n", line.c_str());
        }
    }
    return 0;
}

const char* deviceSeemsToBe(const Drive& d)
{
    if (d.canWriteDVD())
        return "Generic mmc2 DVD-R/DVD-RW.";
    if (d.canWrite())
        return "Generic mmc CD-RW.";
    if (d.speedFor("DVD") > 0)
        return "Generic mmc2 DVD-ROM.";
    return "Generic mmc CD-ROM.";
}

void inquiryBlock(const Drive& d)
{
    out("Device type    : Removable %s\n", d.type.c_str());
    out("Version        : 0\n");
    out("Response Format: 2\n");
    out("Capabilities   : \n");
    out("Vendor_info    : '%s'\n", pad(d.vendor, 8).c_str());
    out("Identification : '%s'\n", pad(d.model, 16).c_str());
    out("Revision       : '%s'\n", pad(d.revision, 4).c_str());
    out("Device seems to be: %s\n", deviceSeemsToBe(d));
}

struct Profile {
    int code;
    const char* name;
    const char* kind;
};
const Profile profiles[] = {
    {0x0012, "DVD-RAM", ""},
    {0x0011, "DVD-R sequential recording", "DVD-R"},
    {0x0014, "DVD-RW sequential recording", "DVD-RW"},
    {0x0013, "DVD-RW restricted overwrite", ""},
    {0x001A, "DVD+RW", "DVD+RW"},
    {0x001B, "DVD+R", "DVD+R"},
    {0x002B, "DVD+R/DL", ""},
    {0x0010, "DVD-ROM", "DVD-ROM"},
    {0x000A, "CD-RW", "CD-RW"},
    {0x0009, "CD-R", "CD-R"},
    {0x0008, "CD-ROM", "CD-ROM"},
};

void profileList(const Drive& d)
{
    const Medium& m = d.medium;
    const Profile* cur = nullptr;
    for (const Profile& p : profiles)
        if (m.present() && !d.trayOpen && m.kind == p.kind)
            cur = &p;
    if (m.kind == "DVD-RW" && m.formatted)
        cur = &profiles[3];
    if (cur)
        out("Current: 0x%04X (%s)\n", cur->code, cur->name);
    else
        out("Current: 0x0000 (Reserved/Unknown)\n");
    for (const Profile& p : profiles) {
        bool has = p.kind[0] == 0
                       ? d.canWriteDVD() && p.code != 0x0012 && p.code != 0x002B
                       : (std::string(p.kind).rfind("DVD", 0) == 0 ? d.speedFor("DVD") > 0 : d.speedFor("CD") > 0);
        if (!has)
            continue;
        if (&p == cur)
            out("Profile: 0x%04X (%s) (current)\n", p.code, p.name);
        else
            out("Profile: 0x%04X (%s) \n", p.code, p.name);
    }
}

void driverLines(const Drive& d, int verbose)
{
    if (d.medium.present() && d.medium.isDVD() && d.canWriteDVD()) {
        if (verbose)
            out("Found DVD media: using cdr_mdvd.\n");
        out("Using generic SCSI-3/mmc DVD-R(W) driver (mmc_mdvd).\n");
    } else if (d.canWrite())
        out("Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).\n");
    else
        out("Using generic SCSI-3/mmc CD-ROM driver (mmc_cd).\n");
    if (d.canWrite()) {
        out("Driver flags   : MMC-3 SWABAUDIO BURNFREE \n");
        out("Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R\n");
    } else {
        out("Driver flags   : MMC-3 SWABAUDIO \n");
        out("Supported modes: \n");
    }
}

void msf(long lba, int& m, int& s, int& f)
{
    long v = lba + 150;
    if (v < 0)
        v += 450000;
    m = (int)(v / 4500);
    s = (int)(v / 75 % 60);
    f = (int)(v % 75);
}

void atipBlock(const Drive& d)
{
    const Medium& m = d.medium;
    if (m.kind != "CD-R" && m.kind != "CD-RW")
        return;
    int mm, ss, ff;
    out("ATIP info from disk:\n");
    if (m.kind == "CD-R") {
        out("  Indicated writing power: 4\n");
        out("  Is unrestricted\n");
        out("  Is not erasable\n");
        msf(-11849, mm, ss, ff);
        out("  ATIP start of lead in:  -11849 (%02d:%02d/%02d)\n", mm, ss, ff);
        msf(m.capacity, mm, ss, ff);
        out("  ATIP start of lead out: %ld (%02d:%02d/%02d)\n", m.capacity, mm, ss, ff);
        out("  power mult factor: 1 5\n");
        out("  A1 values: 00 1A 00\n");
        out("Disk type:    Long strategy type (Cyanine, AZO or similar)\n");
        out("Manuf. index: 25\n");
        out("Manufacturer: Taiyo Yuden Company Limited\n");
    } else {
        out("  Indicated writing power: 5\n");
        out("  Reference speed: 2\n");
        out("  Is unrestricted\n");
        out("  Is erasable\n");
        msf(-11634, mm, ss, ff);
        out("  ATIP start of lead in:  -11634 (%02d:%02d/%02d)\n", mm, ss, ff);
        msf(m.capacity, mm, ss, ff);
        out("  ATIP start of lead out: %ld (%02d:%02d/%02d)\n", m.capacity, mm, ss, ff);
        // As wodim decodes the A1 bytes below (the emulated drive's).
        out("  1T speed low:  4 1T speed high:  8\n");
        out("  power mult factor: 1 5\n");
        out("  recommended erase/write power: 5\n");
        out("  A1 values: 24 1A 50\n");
        out("Disk type:    Phase change\n");
        out("Manuf. index: 3\n");
        out("Manufacturer: CMC Magnetics Corporation\n");
    }
}

void printToc(const Drive& d)
{
    const Medium& m = d.medium;
    out("first: 1 last %d\n", (int)m.tracks.size());
    int n = 1;
    for (const Track& t : m.tracks) {
        int mm, ss, ff;
        msf(t.start, mm, ss, ff);
        out("track:%4d lba: %9ld (%9ld) %02d:%02d:%02d adr: 1 control: %X mode: %d\n", n++, t.start, t.start * 4, mm,
            ss, ff, t.audio ? 0 : 4, t.audio ? -1 : 1);
    }
    long lout = m.endOfData();
    int mm, ss, ff;
    msf(lout, mm, ss, ff);
    out("track:lout lba: %9ld (%9ld) %02d:%02d:%02d adr: 1 control: %X mode: -1\n", lout, lout * 4, mm, ss, ff,
        m.tracks.back().audio ? 0 : 4);
}

// wodim catches SIGTERM once the countdown has begun: it ends the write,
// prints its timing and fifo lines and then ends itself with SIGINT. The
// handler only notes the signal; the sleeps of the countdown, the write and
// the fixation look at the note.
volatile sig_atomic_t terminated = 0;
// Set together with writeClock when the signal handler is installed, since stopLikeWodim is called
// from inside pauseFor and has no Options at hand.
bool verboseStop = false;
long long bytesAtStop = 0;
std::chrono::steady_clock::time_point writeClock;

void noteTerm(int) { terminated = 1; }

// Has to run before the countdown. Until then SIGTERM has its default effect and ends the program
// without any of wodim's closing lines; afterwards it sets a flag. The clock started here is read
// by stopLikeWodim, so the time it prints includes the countdown.
void catchTermLikeWodim(bool verbose)
{
    verboseStop = verbose;
    writeClock = std::chrono::steady_clock::now();
    struct sigaction sa = {};
    sa.sa_handler = noteTerm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
}

[[noreturn]] void stopLikeWodim()
{
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeClock).count();
    if (verboseStop)
        out("\nWriting  time: %4ld.%03lds\n", (long)secs, (long)(secs * 1000) % 1000);
    flushOut();
    err("wodim: fifo had %lld puts and %lld gets.\n", bytesAtStop / 63488 + 1, bytesAtStop / 63488);
    err("wodim: fifo was 0 times empty and 0 times full, min fill was 0%%.\n");
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    _exit(130);
}

// simSleep in small steps, so that a SIGTERM ends the run as wodim ends it.
void pauseFor(double seconds, double timescale)
{
    double left = seconds * timescale;
    while (true) {
        if (terminated)
            stopLikeWodim();
        if (left <= 0)
            return;
        double step = std::min(left, 0.02);
        simSleep(step, 1);
        left -= step;
    }
}

// A frontend reads the "Last chance" text when the first backspace arrives
// and may still stop the program before the write begins. However fast the
// world runs, the last second of the countdown therefore keeps a moment of
// real time, so that this chance exists at time scale 0 too.
constexpr double lastChanceSeconds = 0.3;

void graceCountdown(int grace, bool dummy, double ts)
{
    out("Last chance to quit, starting %s write in %4d seconds.", dummy ? "dummy" : "real", grace);
    flushOut();
    for (int i = grace - 1; i >= 0; --i) {
        if (i == 0 && grace >= 2)
            pauseFor(std::max(ts, lastChanceSeconds), 1);
        else
            pauseFor(1, ts);
        out("\b\b\b\b\b\b\b\b\b\b\b\b\b%4d seconds.", i);
        flushOut();
    }
    out(" Operation starts.\n");
    flushOut();
}

int effectiveSpeed(const Drive& d, int requested)
{
    int max = d.speedFor(d.medium.kind);
    if (max <= 0)
        max = 1;
    if (requested <= 0 || requested > max)
        return max;
    return requested;
}

void speedSet(int speed, bool dvd)
{
    err("Speed set to %d KB/s\n", dvd ? speed * 1385 : (int)std::lround(speed * 176.4));
}

// Audio files: the payload of a WAV file, or the whole file for raw CD-DA.
struct Source {
    int fd = -1;
    long long offset = 0;  // start of the payload
    long long bytes = -1;  // -1: unknown (standard input)
    ~Source()
    {
        if (fd > 0)
            close(fd);
    }
};

bool openSource(const Options::TrackArg& t, World& w, Source& s)
{
    if (t.path == "-") {
        s.fd = 0;
        s.bytes = -1;
        return true;
    }
    std::string path = resolveSourcePath(t.path, w);
    s.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.fd < 0)
        return false;
    struct stat st;
    fstat(s.fd, &st);
    s.bytes = st.st_size;
    if (t.isosize) {
        long vs = isoVolumeSize(path, 0);
        if (vs > 0)
            s.bytes = (long long)vs * 2048;
    }
    if (t.audio) {
        unsigned char h[12];
        if (pread(s.fd, h, 12, 0) == 12 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WAVE", 4) == 0) {
            long long pos = 12;
            unsigned char c[8];
            while (pread(s.fd, c, 8, pos) == 8) {
                long long len = c[4] | c[5] << 8 | c[6] << 16 | (long long)c[7] << 24;
                if (memcmp(c, "data", 4) == 0) {
                    s.offset = pos + 8;
                    s.bytes = std::min(len, (long long)st.st_size - s.offset);
                    break;
                }
                pos += 8 + len + (len & 1);
            }
        }
    }
    return true;
}

ssize_t readFull(int fd, char* buf, size_t n, long long offset, bool stream)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = stream ? read(fd, buf + got, n - got) : pread(fd, buf + got, n - got, offset + got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

void writeErrorDump(const ScsiTrace& tr, long lba, long long bytesDone)
{
    char cdb[64];
    snprintf(cdb, sizeof cdb, "2A 00 %02X %02X %02X %02X 00 00 1F 00", (int)(lba >> 24 & 255), (int)(lba >> 16 & 255),
             (int)(lba >> 8 & 255), (int)(lba & 255));
    // The dump comes from the SCSI layer on stderr; the track writer then
    // ends the progress line on stdout.
    tr.fail("write_g1", cdb, senseWriteError(), 40);
    out("\nwrite track data: error after %lld bytes\n", bytesDone);
    err("wodim: A write error occured.\n");
    err("wodim: Please properly read the error message above.\n");
}

// The FIFO wodim sets up: fs=, else CDR_FIFOSIZE from the environment or
// from /etc/wodim.conf, else 4 MB.
long fifoBytes(const Options& o)
{
    std::string size = o.fifoSize;
    if (size.empty() && getenv("CDR_FIFOSIZE"))
        size = getenv("CDR_FIFOSIZE");
    if (size.empty()) {
        FILE* conf = fopen("/etc/wodim.conf", "r");
        char line[256];
        while (conf && fgets(line, sizeof line, conf))
            if (strncmp(line, "CDR_FIFOSIZE=", 13) == 0)
                size = trim(line + 13);
        if (conf)
            fclose(conf);
    }
    if (size.empty())
        return 4L << 20;
    char* end = nullptr;
    double n = strtod(size.c_str(), &end);
    char unit = end && *end ? (char)tolower((unsigned char)*end) : 0;
    double bytes = unit == 'k' ? n * 1024 : unit == 'm' ? n * 1048576 : unit == 'g' ? n * 1073741824.0 : n;
    return bytes > 0 ? (long)bytes : 4L << 20;
}

struct PlannedTrack {
    Options::TrackArg arg;
    long long bytes = -1;  // payload bytes, -1 unknown
    // Filled in two steps: first the payload rounded up to whole sectors, then padSectors added on
    // top. Once planning is done it is the full length on the disc.
    long sectors = 0;      // sectors on the medium
    long padSectors = 0;   // of them, pad data after the payload
    bool padFlag = false;  // "pad" in an audio track's header
    long start = 0;
    // The bytes of one of its sectors on the medium.
    int sectorBytes() const { return arg.audio ? 2352 : 2048; }
};

// wodim makes every track of known size at least this long (4 s), padding
// it with zeros (audio only with -pad, else it refuses the track).
constexpr long shortestTrack = 300;

// The refusal of an audio track wodim will not pad: empty when it is fine.
std::string badAudioTrack(const PlannedTrack& p, int no)
{
    if (!p.arg.audio || p.arg.pad || p.bytes < 0)
        return "";
    const char* hint = nullptr;
    if (p.bytes < shortestTrack * 2352LL)
        hint = "-shorttrack";
    else if (p.bytes % 2352 != 0)
        hint = "-pad";
    if (!hint)
        return "";
    char text[256];
    snprintf(text, sizeof text,
             "wodim: Bad audio track size %lld for track %02d.\n"
             "wodim: Audio tracks must be at least %lld bytes and a multiple of 2352.\n"
             "wodim: See %s option.\n",
             p.bytes, no, shortestTrack * 2352LL, hint);
    return text;
}

int noDisk(const ScsiTrace& tr, const Sense& ready, double timescale)
{
    if (ready.code == 0x04) {
        // A drive that is still becoming ready is waited for, two minutes
        // of a TEST UNIT READY a second, then given up without a dump.
        pauseFor(120, timescale);
        err("wodim: CD/DVD-Recorder not ready.\n");
        return 255;
    }
    tr.fail("test unit ready", "00 00 00 00 00 00", ready);
    err("wodim: No disk / Wrong disk!\n");
    return 255;
}

// Opens every track's input and sizes it as wodim does, padding short
// tracks. False (with wodim's complaint printed) when an input is missing.
bool planTracks(const Options& o, World& w, std::vector<PlannedTrack>& plan,
                std::vector<std::unique_ptr<Source>>& sources)
{
    for (const Options::TrackArg& t : o.tracks) {
        auto s = std::make_unique<Source>();
        if (!openSource(t, w, *s)) {
            err("wodim: No such file or directory. Cannot open '%s'.\n", t.path.c_str());
            return false;
        }
        PlannedTrack p;
        p.arg = t;
        p.bytes = t.tsize >= 0 ? t.tsize * 2048LL : s->bytes;
        int ss = p.sectorBytes();
        p.padSectors = t.padsize;
        if (p.bytes >= 0) {
            p.sectors = (long)((p.bytes + ss - 1) / ss);
            if (t.pad && !t.audio)
                p.padSectors += 15;
            p.padFlag = t.audio && t.pad && p.bytes % ss != 0;
            if (p.sectors + p.padSectors < shortestTrack && (!t.audio || t.pad)) {
                p.padSectors = shortestTrack - p.sectors;
                p.padFlag = t.audio;
            }
        }
        p.sectors += p.padSectors;
        plan.push_back(p);
        sources.push_back(std::move(s));
    }
    return true;
}

// Where the run's tracks go on the disc, and wodim's own sums over them.
struct DiscLayout {
    bool closedDisc = false;
    long blocksTotal = 0;
    long next = 0;           // the first sector written
    long blocksCurrent = 0;  // the sectors left before the run
    long total = 0;          // the run's sectors as wodim counts them
    bool unknown = false;    // a track of unknown length
};

DiscLayout layOut(const Options& o, const Medium& m, std::vector<PlannedTrack>& plan)
{
    DiscLayout l;
    l.closedDisc = m.status == "closed" || !m.writable();
    l.blocksTotal = m.capacity;
    l.next = l.closedDisc ? m.capacity : m.nextWritable();
    l.blocksCurrent = l.blocksTotal - l.next;
    long at = l.next;
    for (PlannedTrack& p : plan) {
        p.start = at;
        if (p.bytes < 0)
            l.unknown = true;
        long len = p.sectors + (o.dao ? 0 : 2);
        // wodim's own sum: in TAO each track after the first has its 2 s
        // pregap, and audio tracks no run-out blocks.
        if (!o.dao)
            l.total += (&p == &plan[0] ? 0 : 150) + (p.arg.audio ? p.sectors : len);
        else
            l.total += len;
        at += len;
    }
    return l;
}

// The track list and total size wodim prints before it looks at the disc.
void printTrackSummary(const std::vector<PlannedTrack>& plan, const DiscLayout& l)
{
    // Track lengths as wodim prints them: mm:ss.hh, the hundredths cut.
    auto duration = [](long sectors, char* buf, size_t n) {
        snprintf(buf, n, "%02ld:%02ld.%02ld", sectors / 4500, sectors / 75 % 60, sectors % 75 * 100 / 75);
    };
    // The summary counts the tracks of this run; the write itself the
    // disc's, once wodim has read the disc.
    int no = 1;
    for (const PlannedTrack& p : plan) {
        char len[40];
        if (p.bytes < 0)
            out("Track %02d: data  unknown length", no);
        else if (p.arg.audio) {
            duration((long)((p.bytes + 2351) / 2352), len, sizeof len);
            out("Track %02d: audio %4lld MB (%s) no preemp%s     ", no, p.bytes / 1048576, len,
                p.padFlag ? " pad" : "");
        } else
            out("Track %02d: data  %4lld MB        ", no, p.bytes / 1048576);
        if (p.padSectors > 0) {
            out(" padsize: %4lld KB", (long long)p.padSectors * p.sectorBytes() / 1024);
            if (p.arg.audio) {
                duration(p.padSectors, len, sizeof len);
                out(" (%s)", len);
            }
        }
        out("\n");
        ++no;
    }
    // With a track of unknown length the sizes are not known either.
    long shown = l.unknown ? 0 : l.total;
    double tsecs = shown / 75.0;
    out("Total size:     %4lld MB (%02d:%02d.%02d) = %ld sectors\n", (long long)shown * 2352 / 1048576,
        (int)(tsecs / 60), (int)tsecs % 60, (int)((tsecs - (int)tsecs) * 100), shown);
    int mm, ss, ff;
    msf(shown, mm, ss, ff);
    out("Lout start:     %4lld MB (%02d:%02d/%02d) = %ld sectors\n", (long long)(shown + 150) * 2352 / 1048576, mm, ss,
        ff, shown);
}

// The refusals once the disc is known: too little room, a medium too fast
// for the drive. 0 when the write may go on, else wodim's exit code.
int refuseUnfit(const Options& o, Drive& d, const DiscLayout& l)
{
    if (l.unknown)
        err("wodim: WARNING: Total disk size unknown. Data may not fit on disk.\n");
    bool forcedNoFit = findFault(d, "maynotfit") && consumeFault(d.index, "maynotfit");
    long overburnRoom = o.overburn ? 7500 : 0;
    if (forcedNoFit || l.blocksCurrent - l.total < 0) {
        err("wodim: WARNING: Data may not fit on current disk.\n");
        if (forcedNoFit || l.blocksCurrent - l.total + overburnRoom < 0 || !o.overburn) {
            err("wodim: Notice: Use -overburn option to write more than the official disk capacity.\n");
            err("wodim: Notice: Most CD-writers do overburning only on SAO or RAW mode.\n");
            return 255;
        }
    }
    if (findFault(d, "highspeed") && consumeFault(d.index, "highspeed")) {
        err("wodim: Trying to use high speed medium on low speed writer.\n");
        return 255;
    }
    return 0;
}

// The grace time: the option's, 20 s longer after a microscopic tsize=
// (whatever padding follows), which wodim warns about.
int graceSeconds(const Options& o, const std::vector<PlannedTrack>& plan)
{
    for (const PlannedTrack& p : plan)
        if (p.arg.tsize >= 0 && p.arg.tsize < shortestTrack) {
            err("\nWARNING: found a microscopic small track size (%lld bytes).\n"
                "         Do you really want to write this image? Press Ctrl-C to abort...\n\n",
                p.arg.tsize * 2048LL);
            return o.gracetime + 20;
        }
    return o.gracetime;
}

// A write into a closed disc: the first write command is refused.
int refuseClosedDisc(const ScsiTrace& tr, long next)
{
    char cdb[64];
    snprintf(cdb, sizeof cdb, "2A 00 %02X %02X %02X %02X 00 00 1F 00", (int)(next >> 24 & 255), (int)(next >> 16 & 255),
             (int)(next >> 8 & 255), (int)(next & 255));
    tr.fail("write_g1", cdb, senseInvalidWriteAddress(), 200);
    out("write track data: error after 0 bytes\n");
    err("wodim: A write error occured.\n");
    err("wodim: Please properly read the error message above.\n");
    return 255;
}

// The faults a test has planted for the data phase of this drive.
struct DataFaults {
    bool writeError = false;
    long writeErrorMB = 0;  // writeerror N fails after N MB of the first track, or halfway without N
    long hangSeconds = 0;
    bool killMidWrite = false;
};

DataFaults takeDataFaults(Drive& d)
{
    DataFaults f;
    if (findFault(d, "writeerror"))
        f.writeError = consumeFault(d.index, "writeerror", &f.writeErrorMB);
    if (findFault(d, "hang")) {
        consumeFault(d.index, "hang", &f.hangSeconds);
        if (f.hangSeconds <= 0)
            f.hangSeconds = 5;
    }
    if (findFault(d, "kill"))
        f.killMidWrite = consumeFault(d.index, "kill");
    return f;
}

// The data phase of one run: tracks written in turn, progress lines as
// wodim prints them.
struct DataPhase {
    const Options& o;
    World& w;
    Drive& d;
    const ScsiTrace& tr;
    DataFaults faults;
    int speed;
    double spm;  // seconds per MB at that speed
    double writeSeconds = 0;
    long long totalBytes = 0;
    std::vector<Track> written;
    bool writeFailed = false;
    std::vector<char> buf = std::vector<char>(1048576);

    DataPhase(const Options& opts, World& world, Drive& drive, const ScsiTrace& trace, int s)
        : o(opts),
          w(world),
          d(drive),
          tr(trace),
          faults(takeDataFaults(drive)),
          speed(s),
          spm(secondsPerMB(s, drive.medium.isDVD()))
    {
    }

    void progress(int no, long long mbShown, long long sizeMB)
    {
        int buffill = 92 + (int)(mbShown % 7);
        if (sizeMB >= 0)
            out("\rTrack %02d: %4lld of %4lld MB written (fifo 100%%) [buf %3d%%] %5.1fx.", no, mbShown, sizeMB,
                buffill, speed + 0.1 * (mbShown % 3));
        else
            out("\rTrack %02d: %4lld MB written (fifo 100%%) [buf %3d%%] %5.1fx.", no, mbShown, buffill,
                speed + 0.1 * (mbShown % 3));
        flushOut();
    }

    // Where a planted write error stops the first track, or -1.
    long long failingPoint(size_t index, long long limit) const
    {
        if (!faults.writeError || index != 0)
            return -1;
        long long at = faults.writeErrorMB > 0 ? faults.writeErrorMB * 1048576LL
                                               : (limit > 0 ? limit / 2 : 1048576) / 1048576 * 1048576;
        return at == 0 ? 1 : at;  // a tiny track still fails inside it
    }

    // Copies the track's data onto the disc; the bytes written. Sets
    // writeFailed when the planted write error struck.
    long long writeData(size_t index, PlannedTrack& p, Source& s, int no)
    {
        const size_t chunk = buf.size();
        bool stream = s.fd == 0 || p.arg.path == "-";
        long long sizeMB = p.bytes >= 0 ? p.bytes / 1048576 : -1;
        long long done = 0;
        long long limit = p.bytes;  // -1: until end of input
        long long failAt = failingPoint(index, limit);
        long long mbShown = 0;
        while (limit < 0 || done < limit) {
            size_t want = chunk;
            if (limit >= 0 && (long long)want > limit - done)
                want = (size_t)(limit - done);
            ssize_t n = readFull(s.fd, buf.data(), want, s.offset + done, stream);
            if (n <= 0) {
                if (limit < 0)
                    break;
                // Input ended before tsize: the rest of the track is zeros.
                memset(buf.data(), 0, want);
                n = (ssize_t)want;
            }
            if (failAt >= 0 && done + n >= failAt) {
                // wodim sends its data in commands of 31 sectors (26 of
                // audio); the one that reaches the failing point is refused
                // and what came before it is on the disc.
                int ss = p.sectorBytes();
                long long command = 63488 / ss * ss;
                long long before = std::max(done, (failAt - 1) / command * command);
                if (!o.dummy && !p.arg.audio && before > done)
                    writeSectors(d, p.start + (long)(done / 2048), buf.data(), (size_t)(before - done));
                writeErrorDump(tr, p.start + (long)(before / ss), totalBytes + before);
                writeFailed = true;
                return before;
            }
            if (!o.dummy && !p.arg.audio)
                writeSectors(d, p.start + (long)(done / 2048), buf.data(), (size_t)n);
            done += n;
            bytesAtStop = totalBytes + done + n;
            pauseFor(spm * n / 1048576.0, w.timescale);
            writeSeconds += spm * n / 1048576.0;
            if (faults.killMidWrite && (limit < 0 ? done >= (long long)chunk : done * 2 >= limit)) {
                kill(getpid(), SIGKILL);
            }
            while (o.verbose && done / 1048576 > mbShown)
                progress(no, ++mbShown, sizeMB);
            if (faults.hangSeconds > 0 && totalBytes + done >= 1048576) {
                // The drive stops answering; real seconds, not scaled.
                sleep((unsigned)faults.hangSeconds);
                faults.hangSeconds = 0;
            }
        }
        return done;
    }

    void keep(const PlannedTrack& p, long sectors)
    {
        Track t;
        t.start = p.start;
        t.sectors = sectors;
        t.audio = p.arg.audio;
        t.session = d.medium.sessionCount() + 1;
        written.push_back(t);
    }

    void run(std::vector<PlannedTrack>& plan, std::vector<std::unique_ptr<Source>>& sources, int firstTrackNo)
    {
        int no = firstTrackNo;
        for (size_t i = 0; i < plan.size(); ++i) {
            PlannedTrack& p = plan[i];
            if (o.verbose) {
                out("Starting new track at sector: %ld\n", p.start);
                if (p.bytes >= 0)
                    out("\rTrack %02d:    0 of %4lld MB written.", no, p.bytes / 1048576);
                else
                    out("\rTrack %02d:    0 MB written.", no);
                flushOut();
            }
            long long done = writeData(i, p, *sources[i], no);
            totalBytes += done;
            if (writeFailed) {
                // wodim goes on to fixate what was written: the track ends
                // where the write failed.
                if (done > 0)
                    keep(p, (long)(done / p.sectorBytes()));
                return;
            }
            if (p.bytes < 0) {
                p.bytes = done;
                p.sectors = (long)((done + 2047) / 2048) + p.padSectors;
            }
            if (!p.arg.audio && done % 2048 != 0)
                out("\nWARNING: padding up to secsize.");
            if (p.padSectors > 0 && o.verbose)
                out("\nTrack %02d: writing %3lld KB of pad data.", no,
                    (long long)p.padSectors * p.sectorBytes() / 1024);
            long long onDisc = (long long)p.sectors * p.sectorBytes();
            out("\nTrack %02d: Total bytes read/written: %lld/%lld (%ld sectors).\n", no, done, onDisc, p.sectors);
            keep(p, p.sectors);
            ++no;
        }
    }
};

// Writes the lead-out unless -nofix; 0, or 254 for a planted fixation error.
int fixate(const Options& o, World& w, Drive& d, int speed)
{
    const Medium& m = d.medium;
    bool fixateError = findFault(d, "fixateerror") && consumeFault(d.index, "fixateerror");
    long fixateHangSeconds = 0;
    if (findFault(d, "fixatehang")) {
        consumeFault(d.index, "fixatehang", &fixateHangSeconds);
        if (fixateHangSeconds <= 0)
            fixateHangSeconds = 5;
    }
    if (o.nofix)
        return 0;
    if (o.dummy && o.verbose)
        out("WARNING: Some drives don't like fixation in dummy mode.\n");
    if (o.verbose) {
        out("Fixating...\n");
        flushOut();
    }
    long lead = m.tracks.empty() ? 11250 : 6750;
    double fix = lead / 75.0 / speed * (m.erasable() ? 2.2 : 1.4);
    if (m.isDVD())
        fix = 30.0 / speed;
    pauseFor(fix, w.timescale);
    // The drive takes its time over the lead-out: real seconds, not scaled.
    if (fixateHangSeconds > 0)
        pauseFor((double)fixateHangSeconds, 1);
    if (fixateError) {
        err("wodim: Cannot fixate disk.\n");
        return 254;
    }
    if (o.verbose)
        out("Fixating time: %4ld.%03lds\n", (long)fix, (long)(fix * 1000) % 1000);
    return 0;
}

// The lines between the grace time and the first track.
void beforeFirstTrack(const Options& o, const std::vector<PlannedTrack>& plan, int firstTrackNo)
{
    if (!o.verbose)
        return;
    out("Waiting for reader process to fill input buffer ... ");
    flushOut();
    out("input buffer ready.\n");
    if (!o.dummy)
        out("Performing OPC...\n");
    if (o.dao) {
        out("Sending CUE sheet...\n");
        out("Writing pregap for track %d at %ld\n", firstTrackNo, plan.empty() ? -150 : plan[0].start - 150);
    }
}

// A drive that asks for the disc to be reloaded waits for a line that
// never helps: wodim gives up after it.
bool reloadDemanded(Drive& d)
{
    if (!(findFault(d, "reload") && consumeFault(d.index, "reload")))
        return false;
    err("wodim: Drive needs to reload the media to return to proper status.\n");
    out("Re-load disk and hit <CR>");
    flushOut();
    char c;
    while (read(0, &c, 1) == 1 && c != '\n') {
    }
    return true;
}

int writeTracks(Options& o, World& w, Drive& d, const ScsiTrace& tr, const Sense& ready)
{
    Medium& m = d.medium;
    bool dvd = m.isDVD();
    if (m.kind == "DVD+R" || m.kind == "DVD+RW") {
        // wodim's DVD driver writes DVD-R/-RW only.
        err("wodim: Sorry, no supported CD/DVD-Recorder found on this target.\n");
        return 255;
    }
    std::vector<PlannedTrack> plan;
    std::vector<std::unique_ptr<Source>> sources;
    if (!planTracks(o, w, plan, sources))
        return 255;
    DiscLayout layout = layOut(o, m, plan);
    int speed = effectiveSpeed(d, o.speed);
    int firstTrackNo = (int)m.tracks.size() + 1;

    if (o.verbose) {
        if (layout.closedDisc) {
            out("Trying to clear drive status.\n");
            speedSet(speed, dvd);
            err("wodim: Drive needs to reload the media to return to proper status.\n");
        }
        out("Drive buf size : 2097152 = 2048 KB\n");
        long fifo = fifoBytes(o);
        out("FIFO size      : %ld = %ld KB\n", fifo, fifo / 1024);
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        std::string bad = badAudioTrack(plan[i], 1 + (int)i);
        if (!bad.empty()) {
            err("%s", bad.c_str());
            return 255;
        }
    }
    if (o.verbose)
        printTrackSummary(plan, layout);
    if (ready.key != 0)
        return noDisk(tr, ready, w.timescale);
    tr.ok("test unit ready", "00 00 00 00 00 00");
    if (o.verbose) {
        // The drive's block length before wodim sets up the write: 2048 for
        // an audio disc too.
        out("Current Secsize: %d\n", 2048);
        atipBlock(d);
        out("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld\n", layout.blocksTotal, layout.blocksCurrent,
            layout.blocksCurrent - layout.total);
    }
    if (int refused = refuseUnfit(o, d, layout))
        return refused;
    if (o.burnfree && o.verbose)
        out("Turning BURN-Free on\n");
    speedSet(speed, dvd);
    int grace = graceSeconds(o, plan);
    out("Starting to write CD/DVD at speed %5.1f in %s %s mode for %s session.\n", (double)speed,
        o.dummy ? "dummy" : "real", o.dao ? "SAO" : "TAO", o.multi ? "multi" : "single");
    catchTermLikeWodim(o.verbose > 0);
    graceCountdown(grace, o.dummy, w.timescale);
    if (reloadDemanded(d))
        return 255;
    beforeFirstTrack(o, plan, firstTrackNo);
    if (layout.closedDisc)
        return refuseClosedDisc(tr, layout.next);

    DataPhase data(o, w, d, tr, speed);
    data.run(plan, sources, firstTrackNo);
    if (o.verbose) {
        out("Writing  time: %4ld.%03lds\n", (long)data.writeSeconds, (long)(data.writeSeconds * 1000) % 1000);
        if (!layout.unknown)
            out("Average write speed %5.1fx.\n", (double)speed);
        out("Min drive buffer fill was 92%%\n");
        if (o.burnfree)
            out("BURN-Free was never needed.\n");
    }
    if (int failed = fixate(o, w, d, speed))
        return failed;
    if (o.verbose) {
        // wodim hands over its standard output before the fifo's figures.
        flushOut();
        long long total = data.totalBytes;
        err("wodim: fifo had %lld puts and %lld gets.\n", total / 63488 + 1, total / 63488 + 1);
        err("wodim: fifo was 0 times empty and %lld times full, min fill was 99%%.\n", total / 105800);
    }
    if (!o.dummy && (!data.writeFailed || !data.written.empty())) {
        updateDrive(d.index, [&](Drive& x) {
            for (const Track& t : data.written)
                x.medium.tracks.push_back(t);
            x.medium.status = (o.multi && !o.nofix) || o.nofix ? "appendable" : "closed";
        });
    }
    if (o.eject)
        updateDrive(d.index, [&](Drive& x) { ejectMedium(x, w); });
    return data.writeFailed ? 254 : 0;
}

int blankDisc(Options& o, World& w, Drive& d, const ScsiTrace& tr)
{
    Medium& m = d.medium;
    int speed = effectiveSpeed(d, o.speed);
    if (o.verbose)
        atipBlock(d);
    speedSet(speed, m.isDVD());
    out("Starting to write CD/DVD at speed %5.1f in %s BLANK mode for single session.\n", (double)speed,
        o.dummy ? "dummy" : "real");
    catchTermLikeWodim(o.verbose > 0);
    graceCountdown(o.gracetime, o.dummy, w.timescale);
    if (o.verbose && !o.dummy)
        out("Performing OPC...\n");
    if (!m.erasable()) {
        tr.fail("blank unit", "A1 01 00 00 00 00 00 00 00 00 00 00", senseInvalidField(), 9600);
        err("wodim: Cannot blank disk, aborting.\n");
        if (o.blank != "all") {
            err("wodim: Some drives do not support all blank types.\n");
            err("wodim: Try again with wodim blank=all.\n");
        }
        return 255;
    }
    const std::string& mode = o.blank;
    // The drive's names of the blanking types, as wodim prints them.
    struct BlankType {
        const char* mode;
        const char* text;
        bool whole;
    } types[] = {
        {"all", "entire disk", true},
        {"disc", "entire disk", true},
        {"disk", "entire disk", true},
        {"fast", "PMA, TOC, pregap", false},
        {"minimal", "PMA, TOC, pregap", false},
        {"track", "incomplete track", false},
        {"unreserve", "reserved track", false},
        {"trtail", "tail of track", false},
        {"unclose", "closing of last session", false},
        {"session", "last session", false},
    };
    const BlankType* type = nullptr;
    for (const BlankType& t : types)
        if (mode == t.mode)
            type = &t;
    if (!type) {
        err("wodim: Illegal blanking type '%s'.\n", mode.c_str());
        err("wodim: Use 'wodim blank=help' to get a list of valid blanking options.\n");
        return 255;
    }
    if (o.verbose) {
        out("Blanking %s\n", type->text);
        flushOut();
    }
    double secs = type->whole ? m.capacity / 75.0 / speed : mode == "unclose" ? 10.0 / speed : 240.0 / speed;
    pauseFor(secs, w.timescale);
    if (o.verbose)
        out("Blanking time: %4ld.%03lds\n", (long)secs, (long)(secs * 1000) % 1000);
    if (!o.dummy) {
        updateDrive(d.index, [&](Drive& x) {
            Medium& mm = x.medium;
            if (mode == "unclose") {
                if (!mm.tracks.empty())
                    mm.status = "appendable";
            } else if (mode == "session" || mode == "track" || mode == "unreserve" || mode == "trtail") {
                int last = mm.sessionCount();
                bool oneTrack = mode != "session";
                while (!mm.tracks.empty() && (oneTrack || mm.tracks.back().session == last)) {
                    mm.tracks.pop_back();
                    if (oneTrack)
                        break;
                }
                mm.status = mm.tracks.empty() ? "blank" : "appendable";
            } else {
                mm.tracks.clear();
                mm.status = "blank";
                clearImage(x);
            }
        });
    }
    if (o.eject && o.tracks.empty())
        updateDrive(d.index, [&](Drive& x) { ejectMedium(x, w); });
    return 0;
}

void modeSense(const ScsiTrace& tr, const Drive& d)
{
    if (tr.verbose <= 0)
        return;
    tr.ok("mode sense g1", "5A 00 2A 00 00 00 00 00 FC 00", 0);
    // Byte 2 of the header is the medium type: 0x70 door closed and no
    // disc, 0x71 door open.
    int type = d.trayOpen ? 0x71 : d.medium.present() ? 0x00 : 0x70;
    err("Mode Sense Data 00 64 %02X 00 00 00 00 00\n", type);
    err("Mode Sense Data (converted) 2D\n");
}

// -version, -help, blank=help and dev=help: answered without a drive. -1
// when the options ask for none of them.
int answerWithoutDrive(const Options& o)
{
    if (o.version) {
        err("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \n");
        err("Wodim 1.1.11\n");
        err("Copyright (C) 2006 Cdrkit suite contributors\n");
        err("Based on works from Joerg Schilling, Copyright (C) 1995-2006, J. Schilling\n");
        return 0;
    }
    if (o.help)
        return realOrShortHelp("-help");
    if (o.blank == "help")
        return realOrShortHelp("blank=help");
    if (o.dev == "help") {
        out("Supported SCSI transports for this platform:\n");
        err("\nTransport name:\t\tsg\nTransport descr.:\tGeneric transport independent SCSI\n");
        err("\nTransport name:\t\tATA\nTransport descr.:\tATA Packet specific SCSI transport using sg interface\n");
        return 0;
    }
    return -1;
}

// --devices and -scanbus: the world's drives listed. -1 for neither.
int listDrives(const Options& o, World& w)
{
    if (!o.devices && !o.scanbus)
        return -1;
    {
        WorldLock lock;
        if (!w.load()) {
            cannotOpenDriver();
            return 255;
        }
        if (o.devices)
            return listDevices(w);
    }
    bool atapi = o.dev.rfind("ATAPI", 0) == 0 || o.dev.rfind("ATA", 0) == 0;
    return scanbus(w, atapi);
}

// The checks and lines that come while the options are read, before any
// drive is opened. 0, or wodim's exit code.
int beforeOpening(Options& o, World& w, bool writing)
{
    if (o.multi && o.isosize) {
        err("wodim: Cannot get isosize for multi session disks.\n");
        return 255;
    }
    if (writing && !o.modeGiven) {
        err("wodim: No write mode specified.\n");
        err("wodim: Assuming -tao mode.\n");
        err("wodim: Future versions of wodim may have different drive dependent defaults.\n");
    }
    if (o.verbose) {
        bool audio = writing && o.tracks[0].audio;
        out("TOC Type: %s\n", audio ? "0 = CD-DA" : o.multi && !o.dataGiven ? "3 = CD-ROM XA mode 2" : "1 = CD-ROM");
    }
    if (o.waiti) {
        // The drive is opened only once the data is there, so that a slow
        // image producer does not hold the drive.
        if (o.verbose)
            out("Waiting for data on stdin...\n");
        struct pollfd p = {0, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
    if (!o.devGiven) {
        err("Device was not specified. Trying to find an appropriate drive...\n");
        WorldLock lock;
        if (w.load())
            for (const Drive& d : w.drives)
                if (d.canWrite()) {
                    o.dev = d.busAddress();
                    break;
                }
    }
    return 0;
}

// What wodim says about the device name it was given: its parts, and the
// warnings for the deprecated forms (with the pause of the pseudo SCSI one).
void deviceLines(const Options& o)
{
    if (o.verbose) {
        err("scsidev: '%s'\n", o.dev.c_str());
        int b, t, l;
        size_t colon = o.dev.find(':');
        std::string address = colon == std::string::npos ? o.dev : o.dev.substr(colon + 1);
        if (o.dev.rfind("/dev/", 0) == 0) {
            err("devname: '%s'\n", o.dev.c_str());
            err("scsibus: -2 target: -2 lun: -2\n");
        } else if (sscanf(address.c_str(), "%d,%d,%d", &b, &t, &l) == 3) {
            err("scsibus: %d target: %d lun: %d\n", b, t, l);
        }
    }
    if (o.dev.rfind("ATAPI:", 0) == 0) {
        err("WARNING: the ATAPI: method is considered deprecated on modern kernels!\n");
        err("Mapping device specification to ATA: method now.\n");
        err("To force the old ATAPI: method, replace ATAPI: with OLDATAPI:\n");
    } else if (o.devGiven && o.dev.find(',') != std::string::npos) {
        int b, t, l;
        if (sscanf(o.dev.c_str(), "%d,%d,%d", &b, &t, &l) == 3) {
            err("WARNING: the deprecated pseudo SCSI syntax found as device specification.\n");
            err("Support for that may cease in the future versions of wodim. For now,\n");
            err("the device will be mapped to a block device file where possible.\n");
            err("Run \"wodim --devices\" for details.\n");
            double ts = 1;
            {
                WorldLock lock;
                World probe;
                if (probe.load())
                    ts = probe.timescale;
            }
            simSleep(5, ts);
        }
    }
}

// The lines of an opened drive, up to its inquiry data.
void openingLines(const Options& o, const ScsiTrace& tr, const Sense& ready, bool writing)
{
    if (o.verbose) {
        err("Linux sg driver version: 3.5.36\n");
        err("Wodim version: 1.1.11\n");
        err("SCSI buffer size: 64512\n");
        if (writing && !getenv("CDR_NODMATEST")) {
            err("Beginning DMA speed test. Set CDR_NODMATEST environment variable if device\n");
            err("communication breaks or freezes immediately after that.\n");
        }
    }
    if (tr.verbose > 0) {
        if (ready.key == 0)
            tr.ok("test unit ready", "00 00 00 00 00 00");
        else
            tr.fail("test unit ready", "00 00 00 00 00 00", ready);
        tr.ok("inquiry", "12 00 00 00 24 00", 0);
        err("Inquiry Data   : 05 80 00 32 1F 00 00 00 ...\n");
    }
}

// -msinfo: the last session's start and the next writable address.
int printMsinfo(const Options& o, const Drive& d, const ScsiTrace& tr)
{
    const Medium& m = d.medium;
    if (m.tracks.empty()) {
        tr.fail("read toc", "43 00 01 00 00 00 00 00 0C 00", senseInvalidField());
        err("wodim: Cannot read session offset\n");
        return 0;
    }
    if (m.status == "closed" || !m.writable()) {
        // wodim first tries to bring a closed disc back to a writable
        // status, then asks for the next track in vain.
        speedSet(d.speedFor(m.kind) > 0 ? d.speedFor(m.kind) : d.speedFor("CD"), m.isDVD());
        err("wodim: Drive needs to reload the media to return to proper status.\n");
        tr.fail("read track info", "52 01 00 00 00 FF 00 00 1C 00", senseInvalidField(), 240, 28);
        err("wodim: Cannot get next writable address for 'invisible' track.\n");
        err("wodim: This means that we are checking recorded media.\n");
        err("wodim: This media cannot be written in streaming mode anymore.\n");
        err("wodim: If you like to write to 'preformatted' RW media, try to blank the media first.\n");
        err("wodim: Cannot read first writable address\n");
        return 0;
    }
    if (o.verbose)
        out("session offset: %ld\n", m.lastSessionStart());
    out("%ld,%ld\n", m.lastSessionStart(), m.nextWritable());
    return 0;
}

// -toc: the table of contents, or wodim's complaint about a blank disc.
int printTocOf(const Drive& d, const ScsiTrace& tr)
{
    if (d.medium.tracks.empty()) {
        tr.fail("read toc", "43 00 00 00 00 00 00 00 04 00", senseInvalidField(), 40, 4);
        err("wodim: Cannot read TOC header\n");
        err("wodim: Cannot read TOC/PMA\n");
        return 0;
    }
    printToc(d);
    return 0;
}

}  // namespace

int cdrecordMain(const Args& args)
{
    bufferStdout();
    Options o;
    std::string bad;
    if (!parse(args, o, bad)) {
        err("wodim: Bad Option: %s.\n", bad.c_str());
        err("Usage: wodim [options] track1...trackn\n");
        return 255;
    }
    int rc = answerWithoutDrive(o);
    if (rc >= 0)
        return rc;
    World w;
    rc = listDrives(o, w);
    if (rc >= 0)
        return rc;

    bool writing = !o.tracks.empty();
    bool blanking = !o.blank.empty();
    if (int refused = beforeOpening(o, w, writing))
        return refused;
    deviceLines(o);
    Drive* dp = nullptr;
    if (!openDrive(o.dev, w, dp)) {
        cannotOpenDriver();
        return 255;
    }
    Drive d = *dp;

    ScsiTrace tr{&d, o.scsiVerbose};
    // The first TEST UNIT READY only eats up a unit attention; it is silent
    // unless SCSI commands are traced.
    Sense ready = unitReadySense(d);
    openingLines(o, tr, ready, writing);
    if (o.inq)
        hangIfFaulted({&d}, "inqhang");
    if (!(o.msinfo && !o.verbose))
        inquiryBlock(d);

    if (o.inq)
        return 0;
    bool trayOnly = !writing && !blanking && !o.toc && !o.atip && !o.msinfo;
    if (o.load && trayOnly) {
        updateDrive(d.index, [&](Drive& x) {
            x.trayOpen = false;
            autoload(x, w);
        });
        return 0;
    }
    if (o.eject && trayOnly) {
        updateDrive(d.index, [&](Drive& x) { ejectMedium(x, w); });
        return 0;
    }

    if (o.verbose)
        profileList(d);
    if (!(o.msinfo && !o.verbose))
        driverLines(d, o.verbose);
    modeSense(tr, d);

    if (o.checkdrive)
        return 0;
    if ((writing || blanking) && !d.canWrite()) {
        err("wodim: Sorry, no CD/DVD-Drive found on this target.\n");
        return 255;
    }
    // A write shows its track summary before it finds out that there is
    // no disc; everything else stops here.
    bool writeOnly = writing && !blanking;
    if (ready.key != 0 && !writeOnly)
        return noDisk(tr, ready, w.timescale);
    if (!writeOnly)
        tr.ok("test unit ready", "00 00 00 00 00 00");

    if (o.msinfo)
        return printMsinfo(o, d, tr);
    if (o.toc)
        return printTocOf(d, tr);
    if (o.atip) {
        atipBlock(d);
        return 0;
    }
    if (blanking) {
        rc = blankDisc(o, w, d, tr);
        if (rc != 0 || !writing)
            return rc;
        // blank= with tracks: the blanked disc is written at once.
        WorldLock lock;
        World fresh;
        if (!fresh.load())
            return 255;
        d = fresh.drives[d.index];
        w.timescale = fresh.timescale;
    }
    if (writing)
        return writeTracks(o, w, d, tr, blanking ? Sense{} : ready);
    return 0;
}

}  // namespace sim
