/*
 * Keeps the simulated drives on disk as one text file per drive, with an image file beside it for
 * the disc's contents. World::load reads these files into Drive objects, and saveDrive writes them
 * back with the same keys. Since several tools may run at once, WorldLock serialises them, and
 * each drive file is replaced as a whole. The remaining functions work on this state: they match
 * drive names, use up injected faults, load and eject discs, and write sectors into images.
 */
#include "World.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace sim {

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> splitWords(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Returns the start of the first track that shares the last track's session number. For tracks at
// 0 (session 1), 11702 and 20000 (both session 2) the result is 11702. An empty disc gives 0.
long Medium::lastSessionStart() const
{
    if (tracks.empty())
        return 0;
    int last = tracks.back().session;
    for (const Track& t : tracks)
        if (t.session == last)
            return t.start;
    return 0;
}

// The first sector after the last track in the list, which relies on tracks being kept in disc
// order.
long Medium::endOfData() const
{
    if (tracks.empty())
        return 0;
    return tracks.back().start + tracks.back().sectors;
}

// Says where the next session can begin. DVDs round the end up to 16 sectors, so 1000 becomes
// 1008. CDs need a gap instead, whose size depends on whether one session or more are already
// there.
long Medium::nextWritable() const
{
    if (tracks.empty())
        return 0;
    if (isDVD())
        return (endOfData() + 15) / 16 * 16;
    return endOfData() + (sessionCount() == 1 ? firstLead : laterLead);
}

std::string Drive::busAddress() const
{
    return std::to_string(bus) + "," + std::to_string(target) + "," + std::to_string(lun);
}

int Drive::speedFor(const std::string& kind) const
{
    auto it = speeds.find(kind);
    return it == speeds.end() ? 0 : it->second;
}

bool Drive::canWrite() const
{
    for (const char* k : {"CD-R", "CD-RW", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"})
        if (speedFor(k) > 0)
            return true;
    return false;
}

bool Drive::canWriteDVD() const
{
    for (const char* k : {"DVD-R", "DVD-RW", "DVD+R", "DVD+RW"})
        if (speedFor(k) > 0)
            return true;
    return false;
}

std::string Drive::imagePath() const { return World::dir() + "/drive" + std::to_string(index) + ".img"; }

// Compares names only and does not look at the devices, so /dev/scd0 and /dev/sr0 are equal even
// if neither exists.
static bool sameBlockDevice(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    // The kernel names the same SCSI CD drive /dev/scdN and /dev/srN.
    auto number = [](const std::string& s) -> std::optional<std::string> {
        for (const char* p : {"/dev/scd", "/dev/sr"}) {
            size_t n = strlen(p);
            // The rest of the name must be digits only, so "/dev/sr" or "/dev/sr0x" yields no
            // number and can match only by being identical.
            if (s.compare(0, n, p) == 0 && s.size() > n && s.find_first_not_of("0123456789", n) == std::string::npos)
                return s.substr(n);
        }
        return std::nullopt;
    };
    auto na = number(a), nb = number(b);
    return na && nb && *na == *nb;
}

// Accepts the ways a user may name a drive: a bus address with or without a transport prefix,
// "target,lun" on bus 0, the plain drive number, or the block device. The first form that fits the
// text decides, so a full address that names another drive is not tried as a device.
bool Drive::matches(const std::string& nameIn) const
{
    std::string driveName = nameIn;
    for (const char* p : {"OLDATAPI:", "ATAPI:", "ATA:", "SG:"}) {
        size_t n = strlen(p);
        if (driveName.compare(0, n, p) == 0)
            driveName = driveName.substr(n);
    }
    while (driveName.size() > 1 && driveName.back() == '/')
        driveName.pop_back();
    if (driveName == busAddress())
        return true;
    int b, t, l;
    char extra;
    // The %c catches trailing text: "0,1,0" converts 3 fields, while "0,1,0x" converts 4 and is
    // rejected here. The two-number form below uses the same trick with 2.
    if (sscanf(driveName.c_str(), "%d,%d,%d%c", &b, &t, &l, &extra) == 3)
        return b == bus && t == target && l == lun;
    if (sscanf(driveName.c_str(), "%d,%d%c", &t, &l, &extra) == 2)
        return bus == 0 && t == target && l == lun;
    if (!driveName.empty() && driveName.find_first_not_of("0123456789") == std::string::npos)
        return std::stoi(driveName) == index;
    return sameBlockDevice(driveName, device);
}

std::string World::dir()
{
    const char* d = getenv("DORizuverSimulation");
    return d ? std::string(d) : std::string();
}

// Writes the speeds in a fixed order. A new kind of medium has to be added to this list, or its
// speed is lost at the next save.
static std::string joinSpeeds(const std::map<std::string, int>& m)
{
    std::string s;
    for (const char* k : {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"}) {
        auto it = m.find(k);
        if (it == m.end())
            continue;
        if (!s.empty())
            s += ' ';
        s += std::string(k) + ":" + std::to_string(it->second);
    }
    return s;
}

// Reads one "key value" line at a time into d. The value is everything after the first space, so
// vendor and model names may contain spaces. Unknown keys are skipped and absent ones keep their
// defaults. It fails only if the file cannot be opened.
static bool loadDrive(const std::string& path, Drive& d)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp);
        std::string val = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "bus")
            d.bus = atoi(val.c_str());
        else if (key == "target")
            d.target = atoi(val.c_str());
        else if (key == "lun")
            d.lun = atoi(val.c_str());
        else if (key == "vendor")
            d.vendor = val;
        else if (key == "model")
            d.model = val;
        else if (key == "revision")
            d.revision = val;
        else if (key == "type")
            d.type = val;
        else if (key == "device")
            d.device = val;
        else if (key == "speeds") {
            for (const std::string& w : splitWords(val)) {
                size_t c = w.rfind(':');
                if (c != std::string::npos)
                    d.speeds[w.substr(0, c)] = atoi(w.c_str() + c + 1);
            }
        } else if (key == "tray")
            d.trayOpen = val == "open";
        else if (key == "medium")
            d.medium.kind = val == "none" ? "" : val;
        else if (key == "status")
            d.medium.status = val;
        else if (key == "capacity")
            d.medium.capacity = atol(val.c_str());
        else if (key == "formatted")
            d.medium.formatted = val == "1";
        else if (key == "serial")
            d.medium.serial = atoi(val.c_str());
        else if (key == "track") {
            Track t;
            char kind[16] = "";
            // A line such as "0 1000 data 1" needs all four fields, or the track is dropped. The
            // width of 15 leaves room for the terminating null in kind.
            if (sscanf(val.c_str(), "%ld %ld %15s %d", &t.start, &t.sectors, kind, &t.session) == 4) {
                t.audio = strcmp(kind, "audio") == 0;
                d.medium.tracks.push_back(t);
            }
        } else if (key == "autoloader")
            d.autoloader = val == "1";
        else if (key == "stack")
            d.stack = splitWords(val);
        else if (key == "fault") {
            // The number is optional: "hang 10" has the argument 10, and "kill" alone has 0.
            auto w = splitWords(val);
            if (!w.empty())
                d.faults.push_back({w[0], w.size() > 1 ? atol(w[1].c_str()) : 0});
        }
    }
    return true;
}

// Drives are numbered from 0 without gaps, and the first missing file ends the search. It returns
// false if the directory is not set or holds no drive.
bool World::load()
{
    std::string base = dir();
    if (base.empty())
        return false;
    // Reloading discards the old objects, so pointers obtained from find before are no longer
    // valid.
    drives.clear();
    {
        std::ifstream ts(base + "/timescale");
        if (!(ts >> timescale))
            timescale = 1.0;
    }
    for (int i = 0;; ++i) {
        Drive d;
        d.index = i;
        if (!loadDrive(base + "/drive" + std::to_string(i), d))
            break;
        drives.push_back(d);
    }
    return !drives.empty();
}

// The keys written here must match those in loadDrive. Details of the medium are saved only when
// one is present, so an empty drive loses its status, capacity and tracks.
void World::saveDrive(const Drive& d) const
{
    std::string path = dir() + "/drive" + std::to_string(d.index);
    std::ostringstream o;
    o << "bus " << d.bus << "\ntarget " << d.target << "\nlun " << d.lun << "\n"
      << "vendor " << d.vendor << "\nmodel " << d.model << "\nrevision " << d.revision << "\n"
      << "type " << d.type << "\ndevice " << d.device << "\nspeeds " << joinSpeeds(d.speeds) << "\n"
      << "tray " << (d.trayOpen ? "open" : "closed") << "\n"
      << "medium " << (d.medium.present() ? d.medium.kind : "none") << "\n";
    if (d.medium.present()) {
        o << "status " << d.medium.status << "\ncapacity " << d.medium.capacity << "\n"
          << "formatted " << (d.medium.formatted ? 1 : 0) << "\nserial " << d.medium.serial << "\n";
        for (const Track& t : d.medium.tracks)
            o << "track " << t.start << " " << t.sectors << " " << (t.audio ? "audio" : "data") << " " << t.session
              << "\n";
    }
    o << "autoloader " << (d.autoloader ? 1 : 0) << "\n";
    if (!d.stack.empty()) {
        o << "stack";
        for (const std::string& s : d.stack)
            o << " " << s;
        o << "\n";
    }
    for (const Fault& f : d.faults)
        o << "fault " << f.name << " " << f.arg << "\n";
    // Written to a new file and renamed so that a reader never sees half a state.
    std::string tmp = path + ".new";
    {
        // The inner block closes the stream, and so flushes it, before the rename makes the file
        // visible.
        std::ofstream out(tmp, std::ios::trunc);
        out << o.str();
    }
    rename(tmp.c_str(), path.c_str());
}

void World::save() const
{
    std::ofstream(dir() + "/timescale", std::ios::trunc) << timescale << "\n";
    for (const Drive& d : drives)
        saveDrive(d);
}

// Returns the first drive that matches, or null. The pointer leads into drives and is valid until
// that vector changes.
Drive* World::find(const std::string& driveName)
{
    for (Drive& d : drives)
        if (d.matches(driveName))
            return &d;
    return nullptr;
}

Medium World::blankMedium(const std::string& kind, int serial)
{
    Medium m;
    m.kind = kind;
    m.status = "blank";
    m.capacity = m.isDVD() ? dvdCapacity : cdCapacity;
    m.serial = serial;
    return m;
}

// Hands out the next disc number, starting at 1 when no file exists yet. Reading and writing are
// separate steps without a lock of their own, so the caller must hold WorldLock, or two processes
// could draw the same number.
int World::nextSerial()
{
    std::string path = dir() + "/serial";
    int n = 0;
    {
        std::ifstream in(path);
        in >> n;
    }
    ++n;
    std::ofstream(path, std::ios::trunc) << n << "\n";
    return n;
}

WorldLock::WorldLock()
{
    std::string d = World::dir();
    if (d.empty())
        return;
    // A separate lock file is used because the drive files are replaced by rename, which would
    // leave a lock on the old file. O_CLOEXEC keeps a program started later from holding the lock
    // on. If the file cannot be opened, execution goes on without a lock.
    fd_ = open((d + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

WorldLock::~WorldLock()
{
    // Closing the descriptor releases the flock.
    if (fd_ >= 0)
        close(fd_);
}

// A timescale of 0 turns all simulated waiting off.
void simSleep(double seconds, double timescale)
{
    double s = seconds * timescale;
    if (s <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

const Fault* findFault(const Drive& d, const std::string& name)
{
    for (const Fault& f : d.faults)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Removes the first stored fault with this name and passes its number back through arg. If there
// is none, it returns false and leaves *arg untouched, so callers set a default first. Further
// faults of the same name remain for later calls.
bool consumeFault(int driveIndex, const std::string& name, long* arg)
{
    bool hit = false;
    updateDrive(driveIndex, [&](Drive& d) {
        for (size_t i = 0; i < d.faults.size(); ++i) {
            if (d.faults[i].name != name)
                continue;
            hit = true;
            if (arg)
                *arg = d.faults[i].arg;
            d.faults.erase(d.faults.begin() + i);
            return;
        }
    });
    return hit;
}

// Puts the top disc of the stack into an empty drive. The top is the last word, so "CD-R DVD+RW"
// loads the DVD+RW first. Apart from the serial number and the emptied image, the change is in
// memory only and the caller has to save it.
bool autoload(Drive& d, World& w)
{
    if (d.medium.present() || d.stack.empty())
        return false;
    std::string kind = d.stack.back();
    d.stack.pop_back();
    d.medium = World::blankMedium(kind, w.nextSerial());
    d.trayOpen = false;
    clearImage(d);
    return true;
}

void ejectMedium(Drive& d, World& w)
{
    if (d.autoloader && d.medium.present()) {
        std::string out = World::dir() + "/output";
        mkdir(out.c_str(), 0755);
        std::string base = out + "/disc" + std::to_string(d.medium.serial);
        // The image must be moved away before autoload runs, because loading the next disc
        // truncates the drive's image file.
        rename(d.imagePath().c_str(), (base + ".img").c_str());
        std::ofstream desc(base + ".txt");
        desc << "drive " << d.index << " (" << d.busAddress() << ", " << d.device << ")\n"
             << "medium " << d.medium.kind << "\nstatus " << d.medium.status << "\n"
             << "capacity " << d.medium.capacity << "\n";
        for (const Track& t : d.medium.tracks)
            desc << "track " << t.start << " " << t.sectors << " " << (t.audio ? "audio" : "data") << " session "
                 << t.session << "\n";
        // Clearing the medium lets autoload pass its check for an empty drive. With an empty stack
        // the drive stays closed and without a disc.
        d.medium = Medium();
        d.trayOpen = false;  // the loader takes the disc and closes the tray
        autoload(d, w);
        return;
    }
    // Without an autoloader the disc stays in the drive's record and only the tray state changes.
    d.trayOpen = true;
}

namespace {

// Repeats pwrite until all bytes are stored, since one call may write fewer than asked.
bool writeAll(int fd, const char* p, size_t bytes, off_t off)
{
    while (bytes > 0) {
        ssize_t n = pwrite(fd, p, bytes, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        off += n;
        bytes -= (size_t)n;
    }
    return true;
}

bool allZero(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

}  // namespace

// Sectors of zeros become holes of the image, so that a disc blanked or
// padded with zeros (growisofs -Z DEV=/dev/zero writes a whole DVD of them)
// costs no room on the host.
bool writeSectors(const Drive& d, long lba, const void* data, size_t bytes)
{
    int fd = open(d.imagePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    off_t off = (off_t)lba * 2048;
    struct stat st;
    // size tracks how long the image has to be in the end, which can run ahead of the real file
    // while trailing zeros are only counted.
    off_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes) {
        size_t n = std::min<size_t>(2048, bytes - done);
        bool zero = allZero(p + done, n);
        // Neighbouring sectors of the same sort, zero or not, are joined into one run, so each run
        // costs one write or one hole.
        size_t run = n;
        while (done + run < bytes) {
            size_t k = std::min<size_t>(2048, bytes - done - run);
            if (allZero(p + done + run, k) != zero)
                break;
            run += k;
        }
        off_t at = off + (off_t)done;
        if (!zero) {
            ok = writeAll(fd, p + done, run, at);
        } else if (at < size) {
            // Over what is there: a hole where the host allows one, else
            // the zeros themselves.
            off_t inside = std::min<off_t>((off_t)run, size - at);
            // Only the part inside the existing file needs clearing. With an image of 4096 bytes
            // and 8192 zero bytes written at sector 1, a hole of 2048 bytes is punched and size
            // becomes 10240.
            if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, inside) != 0)
                ok = writeAll(fd, p + done, (size_t)inside, at);
        }
        if (ok && at + (off_t)run > size)
            size = at + (off_t)run;
        done += run;
    }
    // Zeros beyond the old end have not been written, so the file is extended here, which reads
    // back as zeros. The comparison makes sure it is never shortened.
    if (ok && fstat(fd, &st) == 0 && st.st_size < size)
        ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok;
}

// Empties the image, or creates an empty one if the drive had none.
void clearImage(const Drive& d)
{
    int fd = open(d.imagePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

}  // namespace sim
