/*
 * Answers SCSI generic requests, open checks and status questions for the drives of the simulated
 * world. An entry point that needs a drive takes the world lock, loads the world, looks the drive
 * up by index and works on that copy, so a change lasts only if the drive is saved before the lock
 * goes. sgIo turns a request header into a Cmd, finds its handler by opcode, runs it and turns the
 * Reply into data, residual count and sense bytes. What one process must remember between commands
 * sits in a per-drive DriveState, made on first use. The disc arithmetic at the end works on a
 * drive its caller has already loaded and takes no lock itself.
 */
#include "MmcDrive.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/cdrom.h>
#include <map>
#include <string>

#include "EmulLog.h"
#include "FastWaits.h"
#include "Mmc.h"

namespace emul {

using sim::Drive;
using sim::Medium;
using sim::World;

namespace {

// Never destroyed: the library's own destructor still needs it after the
// program's static objects are gone.
std::map<int, DriveState>& states()
{
    static auto* s = new std::map<int, DriveState>;
    return *s;
}

// A table ends at a null handler, not at opcode 0, because 0x00 is TEST UNIT READY. The info table
// is searched first, so it would win if both tables held the same opcode.
const Command* findCommand(uint8_t op)
{
    for (const Command* table : {infoCommands, writeCommands})
        for (const Command* c = table; c->handler; ++c)
            if (c->opcode == op)
                return c;
    return nullptr;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // The four bytes of b are just enough for a space, two digits and the terminator.
        snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
        s += b;
    }
    return s;
}

// Copies between the host's buffer (plain or scattered) and ours.
size_t toHost(sg_io_hdr_t* h, const std::vector<uint8_t>& data)
{
    // The shorter of the two lengths wins, and the count returned is what sgIo subtracts to get
    // the residual.
    size_t n = data.size() < h->dxfer_len ? data.size() : h->dxfer_len;
    if (h->iovec_count == 0) {
        memcpy(h->dxferp, data.data(), n);
        return n;
    }
    // With a segment count set, dxferp points to a list of segments instead of to the data. 100
    // bytes for two segments of 64 go out as 64 and then 36.
    auto* iov = static_cast<sg_iovec_t*>(h->dxferp);
    size_t done = 0;
    for (int i = 0; i < h->iovec_count && done < n; ++i) {
        size_t k = iov[i].iov_len < n - done ? iov[i].iov_len : n - done;
        memcpy(iov[i].iov_base, data.data() + done, k);
        done += k;
    }
    return done;
}

// The result is dxfer_len bytes long even when the segments add up to less; the rest then stays
// zero. Handlers therefore see one contiguous block however the host laid it out.
std::vector<uint8_t> fromHost(const sg_io_hdr_t* h)
{
    std::vector<uint8_t> v(h->dxfer_len);
    if (h->iovec_count == 0) {
        if (h->dxfer_len)
            memcpy(v.data(), h->dxferp, h->dxfer_len);
        return v;
    }
    auto* iov = static_cast<sg_iovec_t*>(h->dxferp);
    size_t done = 0;
    for (int i = 0; i < h->iovec_count && done < v.size(); ++i) {
        size_t k = iov[i].iov_len < v.size() - done ? iov[i].iov_len : v.size() - done;
        memcpy(v.data() + done, iov[i].iov_base, k);
        done += k;
    }
    return v;
}

// Writes fixed-format sense, so sb must have room for 18 bytes. Byte 7 counts what follows it: 18
// - 8 = 10.
void fillSense(uint8_t* sb, const Sense& s)
{
    memset(sb, 0, 18);
    sb[0] = 0x70;
    sb[2] = s.key;
    sb[7] = 10;
    sb[12] = s.asc;
    sb[13] = s.ascq;
    if (s.progress >= 0) {
        sb[15] = 0x80;  // sense-key specific bytes valid: progress indication
        put16(sb + 16, (unsigned)s.progress);
    }
}

// A tool that ends without closing what it grew in place still leaves a
// disc that shows what it wrote.
__attribute__((destructor)) void atProcessEnd()
{
    // stateOf fills this map, so a process that never sent a drive a command has nothing to finish
    // and leaves the world alone.
    if (!states().empty())
        finishProcess();
}

// What a drive that is still spinning up answers all the same.
bool answersWhileBecomingReady(uint8_t op)
{
    // TEST UNIT READY (0x00) is not in the list, so during a "notready" fault sgIo answers it with
    // 2/04/01 before any handler runs.
    for (uint8_t o : {0x03, 0x12, 0x1A, 0x5A, 0x46, 0x4A, 0xBD, 0x1E, 0x1B, 0x15, 0x55, 0xBB, 0x5C, 0x3C, 0x01})
        if (o == op)
            return true;
    return false;
}

}  // namespace

void forEachState(void (*fn)(int drive, DriveState& st))
{
    for (auto& [drive, st] : states())
        fn(drive, st);
}

// The reference stays valid while other drives are added, since a std::map does not move its
// entries. The write parameters page gets its defaults only when the entry is made, so what MODE
// SELECT sets lasts until the process ends or the page is reset.
DriveState& stateOf(int drive)
{
    auto& s = states();
    auto it = s.find(drive);
    if (it == s.end()) {
        it = s.emplace(drive, DriveState()).first;
        resetPage5(it->second);
    }
    return it->second;
}

// An unset variable and an empty one both mean that no world is configured.
bool worldConfigured()
{
    const char* d = getenv("DORizuverSimulation");
    return d && *d;
}

int driveForNumber(int number)
{
    sim::WorldLock lock;
    World w;
    if (!w.load())
        return -1;
    std::string name = "/dev/sr" + std::to_string(number);
    // rfind with position 0 tests whether the name starts with "/dev/"; a drive named any other
    // way is passed over even if it would match.
    for (const Drive& d : w.drives)
        if (d.device.rfind("/dev/", 0) == 0 && d.matches(name))
            return d.index;
    return -1;
}

int numberOfDrive(int drive)
{
    sim::WorldLock lock;
    World w;
    if (!w.load() || drive < 0 || drive >= (int)w.drives.size())
        return -1;
    const std::string& dev = w.drives[drive].device;
    for (const char* stem : {"/dev/scd", "/dev/sr"}) {
        size_t n = strlen(stem);
        // The digit test matters because atoi gives 0 for text without a number, which would pass
        // for drive 0. "/dev/scd1" gives 1, while "/dev/sg1" fits neither stem and ends at -1.
        if (dev.compare(0, n, stem) == 0 && dev.size() > n && isdigit((unsigned char)dev[n]))
            return atoi(dev.c_str() + n);
    }
    return -1;
}

std::string imagePathOf(int drive) { return World::dir() + "/drive" + std::to_string(drive) + ".img"; }

// The order counts: the autoloader may supply a disc first, then a busy fault is used up, and only
// then is a missing medium reported. Failures come back as positive errno values.
int openCheck(int drive, int flags)
{
    sim::WorldLock lock;
    World w;
    if (!w.load() || drive >= (int)w.drives.size())
        return ENOENT;
    Drive& d = w.drives[drive];
    if (d.autoloader && !d.medium.present() && !d.stack.empty()) {
        // The loaded disc has to be saved, because the next command reads the world afresh and
        // would otherwise find the drive empty again.
        sim::autoload(d, w);
        w.saveDrive(d);
    }
    // The simulated world keeps a busy writer for growisofs, the one tool
    // the server runs again when it cannot open the drive; wodim's medium
    // checks before it must not use up the busy rounds.
    const sim::Fault* f = strcmp(programName(), "growisofs") == 0 ? sim::findFault(d, "unabletoopen") : nullptr;
    if (f) {
        // A missing or negative count means one round. With an argument of 3, three opens fail:
        // the first leaves 2, the second leaves 1, and the third removes the fault.
        long rounds = f->arg > 0 ? f->arg : 1;
        // findFault gave a const pointer, so the entry is looked up again by name to be changed.
        // The loop stops after the first match, as erasing shifts the entries behind it.
        for (size_t i = 0; i < d.faults.size(); ++i)
            if (d.faults[i].name == "unabletoopen") {
                if (rounds > 1)
                    d.faults[i].arg = rounds - 1;
                else
                    d.faults.erase(d.faults.begin() + i);
                break;
            }
        w.saveDrive(d);
        return EBUSY;
    }
    // Like the sr driver: without O_NONBLOCK an empty drive cannot be opened.
    if (!(flags & O_NONBLOCK) && !mediumReady(d))
        return ENOMEDIUM;
    return 0;
}

void closed(int drive) { (void)drive; }

void address(int drive, int* host, int* channel, int* id, int* lun)
{
    sim::WorldLock lock;
    World w;
    *host = *channel = *id = *lun = 0;
    // The four outputs are already zero here, so a world that cannot be loaded still gives the
    // caller defined values.
    if (!w.load() || drive >= (int)w.drives.size())
        return;
    const Drive& d = w.drives[drive];
    *host = d.bus;
    *id = d.target;
    *lun = d.lun;
}

long readableBlocks(int drive)
{
    sim::WorldLock lock;
    World w;
    if (!w.load() || drive >= (int)w.drives.size())
        return 0;
    // 0 stands for an empty drive, an open tray and an unloadable world alike; callers cannot tell
    // them apart.
    return mediumReady(w.drives[drive]) ? readable(w.drives[drive]) : 0;
}

int driveStatus(int drive)
{
    sim::WorldLock lock;
    World w;
    if (!w.load() || drive >= (int)w.drives.size())
        return CDS_NO_INFO;
    const Drive& d = w.drives[drive];
    // The tray is tested before the disc, so a disc lying in an open tray is reported as an open
    // tray.
    if (d.trayOpen)
        return CDS_TRAY_OPEN;
    return d.medium.present() ? CDS_DISC_OK : CDS_NO_DISC;
}

int discStatus(int drive)
{
    sim::WorldLock lock;
    World w;
    if (!w.load() || drive >= (int)w.drives.size())
        return CDS_NO_INFO;
    const Drive& d = w.drives[drive];
    if (!mediumReady(d))
        return CDS_NO_DISC;
    // A disc that is present but has no tracks has no content type to report.
    if (d.medium.tracks.empty())
        return CDS_NO_INFO;
    bool audio = false, data = false;
    for (const sim::Track& t : d.medium.tracks)
        (t.audio ? audio : data) = true;
    // Both flags set means mixed. Data tracks alone are reported as mode 1.
    return audio && data ? CDS_MIXED : audio ? CDS_AUDIO : CDS_DATA_1;
}

bool eject(int drive, bool open)
{
    sim::WorldLock lock;
    World w;
    if (!w.load() || drive >= (int)w.drives.size())
        return false;
    Drive& d = w.drives[drive];
    if (open)
        sim::ejectMedium(d, w);
    else {
        d.trayOpen = false;
        // Closing the tray is also the moment when an autoloader may put in its next disc.
        if (d.autoloader)
            sim::autoload(d, w);
    }
    w.saveDrive(d);
    return true;
}

bool multisession(int drive, long* lba, bool* xa)
{
    sim::WorldLock lock;
    World w;
    if (!w.load() || drive >= (int)w.drives.size())
        return false;
    const Drive& d = w.drives[drive];
    // On a false return neither output has been written, so the caller must not read them.
    if (!mediumReady(d))
        return false;
    *lba = d.medium.lastSessionStart();
    *xa = d.medium.sessionCount() > 1;
    return true;
}

// The return value is 0 even for a command that fails: failure travels in the status and sense
// fields of the header, as SG_IO callers expect.
int sgIo(int drive, sg_io_hdr_t* h)
{
    Cmd c;
    // The copy is padded with zeros to 16 bytes, so handlers may read late bytes such as cdb[10]
    // of a shorter command.
    uint8_t cdb[16] = {};
    size_t cdbLen = h->cmd_len < sizeof cdb ? h->cmd_len : sizeof cdb;
    memcpy(cdb, h->cmdp, cdbLen);
    c.cdb = cdb;
    c.cdbLen = (int)cdbLen;
    std::vector<uint8_t> outData;
    if (h->dxfer_direction == SG_DXFER_TO_DEV) {
        outData = fromHost(h);
        c.out = outData.data();
        c.outLen = outData.size();
    } else if (h->dxfer_direction == SG_DXFER_FROM_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV) {
        c.inLen = h->dxfer_len;
    }

    const Command* command = findCommand(cdb[0]);
    Reply r;
    DriveState& st = stateOf(drive);
    {
        sim::WorldLock lock;
        World w;
        // A world that cannot be loaded looks to the tool like a drive without a disc (2/3A/00),
        // not like a failed system call.
        if (!w.load() || drive >= (int)w.drives.size()) {
            r.sense = notReady(0x3A, 0x00);
        } else if (!command) {
            r.sense = badOpcode();
        } else {
            Drive& d = w.drives[drive];
            // drivesim's readiness faults strike at a tool's first command and
            // hold for its whole run (one round), as the simulated tools take
            // them: the drive is becoming ready, or shows no disc at all.
            if (!st.started) {
                st.started = true;
                st.struckNotReady = sim::findFault(d, "notready") != nullptr;
                // Only one readiness fault can hold in a run, and "notready" takes precedence.
                st.struckNoMedium = !st.struckNotReady && sim::findFault(d, "nomedium") != nullptr;
            }
            bool changed = false;
            if (st.struckNotReady && !answersWhileBecomingReady(cdb[0])) {
                r.sense = notReady(0x04, 0x01);
            } else if (st.struckNoMedium) {
                Drive empty = d;  // what the commands see; the disc itself stays
                empty.medium = Medium();
                r = command->handler(w, empty, st, c, changed);
            } else {
                r = command->handler(w, d, st, c, changed);
                // Handlers report changes through this flag, which spares the many reading
                // commands a rewrite of the drive.
                if (changed)
                    w.saveDrive(d);
            }
        }
    }
    // REQUEST SENSE reports (and clears) the sense of the command before it.
    if (cdb[0] != 0x03)
        st.last = r.sense;

    size_t sent = 0;
    // A failed command moves no data, even if its handler had filled some in, so its residual is
    // the full length.
    if (r.sense.ok() && c.inLen)
        sent = toHost(h, r.data);
    // With room for 96 bytes and a reply of 36, the residual is 60.
    h->resid = (int)(h->dxfer_direction == SG_DXFER_TO_DEV ? 0 : (int)h->dxfer_len - (int)sent);
    h->duration = 0;
    h->host_status = 0;
    h->msg_status = 0;
    h->info = 0;
    if (r.sense.ok()) {
        h->status = 0;
        h->masked_status = 0;
        h->driver_status = 0;
        h->sb_len_wr = 0;
    } else {
        h->status = 0x02;  // CHECK CONDITION
        // The masked status is the status byte shifted right by one: 0x02 becomes 1.
        h->masked_status = 0x01;
        h->driver_status = 0x08;  // DRIVER_SENSE
        h->info = SG_INFO_CHECK;
        uint8_t sb[18];
        fillSense(sb, r.sense);
        // The sense is cut to the host's buffer, and sb_len_wr says how much of it arrived.
        size_t n = h->mx_sb_len < sizeof sb ? h->mx_sb_len : sizeof sb;
        if (h->sbp && n)
            memcpy(h->sbp, sb, n);
        h->sb_len_wr = (unsigned char)n;
    }
    if (logging()) {
        char outcome[64];
        if (r.sense.ok())
            snprintf(outcome, sizeof outcome, "ok, %zu bytes in", sent);
        else
            snprintf(outcome, sizeof outcome, "CHECK %X/%02X/%02X", r.sense.key, r.sense.asc, r.sense.ascq);
        log("drive %d %-28s CDB %s  (out %zu) -> %s%s%s", drive, command ? command->name : "(unknown)",
            hex(cdb, cdbLen).c_str(), c.outLen, outcome, sent ? ": " : "",
            hex(r.data.data(), std::min<size_t>(sent, 24)).c_str());
    }
    return 0;
}

// ---- shared disc arithmetic ----

void toMsf(long lba, uint8_t& m, uint8_t& s, uint8_t& f)
{
    // LBA 0 is 150 frames in, or 00:02:00. Negative results wrap at 100 minutes (450000 frames):
    // -11634 gives -11484, then 438516, which is 97:26:66.
    long v = lba + 150;
    if (v < 0)
        v += 450000;
    m = (uint8_t)(v / 4500);
    s = (uint8_t)(v / 75 % 60);
    f = (uint8_t)(v % 75);
}

// Undoes toMsf: 00:02:00 gives 0, and 97:26:66 gives 438516 - 450000 - 150 = -11634.
long fromMsf(uint8_t m, uint8_t s, uint8_t f)
{
    long v = (long)m * 4500 + (long)s * 75 + f;
    if (m >= 90)
        v -= 450000;  // the lead-in area is addressed negatively
    return v - 150;
}

bool mediumReady(const Drive& d) { return d.medium.present() && !d.trayOpen; }

Sense noMedium(const Drive& d) { return notReady(0x3A, d.trayOpen ? 0x02 : 0x01); }

int profileOf(const Drive& d)
{
    if (!mediumReady(d))
        return 0;
    const std::string& k = d.medium.kind;
    if (k == "CD-ROM")
        return 0x08;
    if (k == "CD-R")
        return 0x09;
    if (k == "CD-RW")
        return 0x0A;
    if (k == "DVD-ROM")
        return 0x10;
    if (k == "DVD-R")
        return 0x11;
    // One kind has two profiles: a formatted DVD-RW is in restricted overwrite mode, an
    // unformatted one in sequential mode.
    if (k == "DVD-RW")
        return d.medium.formatted ? 0x13 : 0x14;
    if (k == "DVD+RW")
        return 0x1A;
    if (k == "DVD+R")
        return 0x1B;
    return 0;
}

bool sequential(const Medium& m) { return !m.overwritable(); }

long nextWritable(const Drive& d, const DriveState& st)
{
    const Medium& m = d.medium;
    if (m.overwritable())
        return 0;
    // Tracks of a session still being written follow each other directly;
    // the lead-in and lead-out gap comes only with a new session.
    if (st.recording && st.trackClosedInSession && !m.tracks.empty()) {
        long end = m.endOfData();
        // DVD tracks start on a 16-sector boundary, so the end is rounded up: 1000 becomes 1008.
        if (m.isDVD())
            return (end + 15) / 16 * 16;
        // Track at once leaves the two run-out blocks of the track before.
        return (st.page5[2] & 0x0F) == 1 ? end + 2 : end;
    }
    return m.nextWritable();
}

long freeBlocks(const Drive& d, DriveState& st)
{
    const Medium& m = d.medium;
    long nwa = nextWritable(d, st);
    // This is more than a query: under the fault it also notes in the state that a short room was
    // reported, whichever handler asked.
    if (sim::findFault(d, "maynotfit")) {
        st.sawMayNotFit = true;
        return 16;
    }
    long f = m.capacity - nwa;
    return f > 0 ? f : 0;
}

long readable(const Drive& d)
{
    const Medium& m = d.medium;
    if (m.overwritable())
        return m.capacity;
    return m.endOfData();
}

int kbPerX(const Drive& d) { return mediumReady(d) && d.medium.isDVD() ? 1385 : 176; }

// The base 176 stands for 176.4 and is rounded: 16x gives 2822, not 2816. DVD speeds are plain
// multiples: 8x is 11080.
static int kbps(int x, int per) { return per == 176 ? (int)(x * 176.4 + 0.5) : x * per; }

int maxWriteKBps(const Drive& d)
{
    // A DVD that cannot be written keeps x at 0. With no usable disc, or a CD that cannot be
    // written, the faster of the two CD speeds is given.
    int x = 0;
    if (mediumReady(d) && d.medium.writable())
        x = d.speedFor(d.medium.kind);
    else if (!mediumReady(d) || !d.medium.isDVD())
        x = std::max(d.speedFor("CD-R"), d.speedFor("CD-RW"));
    return kbps(x, kbPerX(d));
}

int currentWriteKBps(const Drive& d, const DriveState& st)
{
    // A chosen speed counts only below the present maximum, so a value set earlier cannot exceed
    // what the disc now in the drive allows.
    int m = maxWriteKBps(d);
    return st.writeKBps > 0 && st.writeKBps < m ? st.writeKBps : m;
}

int maxReadKBps(const Drive& d)
{
    bool dvd = mediumReady(d) && d.medium.isDVD();
    int x = d.speedFor(dvd ? "DVD" : "CD");
    // A drive with no read speed listed is taken as 8x for DVD (11080) or 24x for CD (4234).
    if (!x)
        x = dvd ? 8 : 24;
    return kbps(x, dvd ? 1385 : 176);
}

void resetPage5(DriveState& st)
{
    uint8_t* p = st.page5;
    memset(p, 0, sizeof st.page5);
    p[0] = 0x05;
    // 0x32 is 50, the page without its two header bytes, which matches the 52 bytes of page5.
    p[1] = 0x32;
    p[2] = 0x01;         // TAO
    p[3] = 0x04;         // data track, no next session
    p[4] = 0x08;         // mode 1, 2048 bytes
    put16(p + 14, 150);  // audio pause length
}

}  // namespace emul
