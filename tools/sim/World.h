// The simulated drive world: virtual drives, their trays and media, and the
// bytes burned onto each medium. Everything lives in the directory named by
// the environment variable DORizuverSimulation so that the dummy tools, the
// verifier and the drivesim control command (all separate processes) share it.
//
// Layout of the state directory:
//   lock            flock()ed around every read-modify-write of the world
//   timescale       one number: 0 instant, 1 real speed, anything between
//   drive<N>        one text file per drive (identity, tray, medium, faults)
//   drive<N>.img    the bytes on the medium, sector LBA at offset LBA*2048
//   output/         discs taken out by the autoloader (image + description)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr long cdCapacity = 359849;    // 80 min CD-R / CD-RW, in 2048-byte blocks
constexpr long dvdCapacity = 2295104;  // single-layer DVD
constexpr long firstLead = 11400;      // lead-in + lead-out + pregap of a first session
constexpr long laterLead = 6900;       // the same for every further session

struct Track {
    long start = 0;    // first sector
    long sectors = 0;  // length in sectors
    bool audio = false;
    int session = 1;
};

struct Medium {
    std::string kind;              // "" (none), CD-R, CD-RW, CD-ROM, DVD-R, DVD-RW, DVD+R, DVD+RW, DVD-ROM
    std::string status = "blank";  // blank, appendable, closed
    long capacity = 0;             // blocks
    bool formatted = false;        // DVD+RW / DVD-RW restricted overwrite
    std::vector<Track> tracks;
    int serial = 0;  // number of the disc, names it in the output folder

    bool present() const { return !kind.empty(); }
    bool isDVD() const { return kind.rfind("DVD", 0) == 0; }
    bool erasable() const { return kind == "CD-RW" || kind == "DVD-RW" || kind == "DVD+RW"; }
    bool writable() const { return kind != "CD-ROM" && kind != "DVD-ROM"; }
    // Overwritable DVD media grow one session in place (growisofs -M).
    bool overwritable() const { return kind == "DVD+RW" || (kind == "DVD-RW" && formatted); }
    int sessionCount() const { return tracks.empty() ? 0 : tracks.back().session; }
    long lastSessionStart() const;
    long endOfData() const;     // first sector after the last track (0 when blank)
    long nextWritable() const;  // where the next session starts
};

struct Fault {
    std::string name;
    long arg = 0;  // meaning depends on the fault (rounds, seconds, MB)
};

struct Drive {
    int index = 0;
    int bus = 0, target = 0, lun = 0;
    std::string vendor, model, revision;
    std::string type = "CD-ROM";        // SCSI kind shown by -scanbus: CD-ROM or WORM
    std::string device;                 // block device name, /dev/scdN or /dev/hdX
    std::map<std::string, int> speeds;  // CD, DVD (reading) and the writable kinds
    bool trayOpen = false;
    Medium medium;
    bool autoloader = false;
    std::vector<std::string> stack;  // blank discs waiting in the autoloader, top last
    std::vector<Fault> faults;

    std::string busAddress() const;  // "bus,target,lun"
    int speedFor(const std::string& kind) const;
    bool canWrite() const;
    bool canWriteDVD() const;
    std::string imagePath() const;
    // True when this drive is the one named by driveName: "b,t,l", "ATAPI:b,t,l",
    // "ATA:b,t,l", a block device (scd and sr numbers are aliases) or "N" (index).
    bool matches(const std::string& driveName) const;
};

class World {
public:
    // The state directory from DORizuverSimulation; empty when unset.
    static std::string dir();

    // Loads all drives; returns false when the world was never initialised.
    bool load();
    void save() const;
    void saveDrive(const Drive& d) const;

    std::vector<Drive> drives;
    double timescale = 1.0;

    Drive* find(const std::string& driveName);

    // A medium as it comes out of the packet: blank, full capacity.
    static Medium blankMedium(const std::string& kind, int serial);
    int nextSerial();
};

// Holds the world's lock for its lifetime.
class WorldLock {
public:
    WorldLock();
    ~WorldLock();
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;

private:
    int fd_ = -1;
};

// Loads the world under the lock, lets fn change drive `index`, saves it.
template <class Fn>
bool updateDrive(int index, Fn fn)
{
    WorldLock lock;
    World w;
    if (!w.load() || index < 0 || index >= (int)w.drives.size())
        return false;
    fn(w.drives[index]);
    w.saveDrive(w.drives[index]);
    return true;
}

// Sleeps seconds × the world's time scale.
void simSleep(double seconds, double timescale);

// Takes one round of a counted fault (arg = rounds); true when it applied.
bool consumeFault(int driveIndex, const std::string& name, long* arg = nullptr);
const Fault* findFault(const Drive& d, const std::string& name);

// Autoloader: when the drive holds no medium and its stack is not empty, a
// blank disc is put in and the tray closed. Returns true when it inserted one.
bool autoload(Drive& d, World& w);
// Ejects the medium; with the autoloader on, a disc taken out goes to the
// output folder together with a description, and the tray closes again.
void ejectMedium(Drive& d, World& w);

// Writes `bytes` at sector lba of the drive's image.
bool writeSectors(const Drive& d, long lba, const void* data, size_t bytes);
void clearImage(const Drive& d);

std::string trim(const std::string& s);
std::vector<std::string> splitWords(const std::string& s);

}  // namespace sim
