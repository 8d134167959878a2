// drivesim: the control command of the simulated world (set it up, look at
// it, put discs in and take them out, inject faults, set the time scale).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Tools.h"

namespace sim {
namespace {

// Runs one command per call against a world kept as files in the directory World::dir() returns.
// The steps are to read the command, load the world under a WorldLock, dispatch, then write back
// what changed. The init, timescale and add commands work without a loaded world and do their own
// saving, while show only prints. The remaining commands look up one drive, change it in place
// through a pointer and share a single save at the end. Errors go through fail(), which prints the
// message and gives exit code 1.
const char* usage =
    "usage: drivesim COMMAND ...   (state directory: $DORizuverSimulation)\n"
    "  init [--empty] [--timescale F]     default world: one reader, two CD/DVD writers\n"
    "  add B,T,L DEVICE VENDOR MODEL REVISION KIND:SPEED...   add a drive (KIND CD DVD CD-R ...)\n"
    "  show                               drives, trays, media, faults\n"
    "  insert DRIVE KIND [IMAGE [appendable]] [capacity=N]   put a disc in (IMAGE: its content)\n"
    "  eject DRIVE | load DRIVE           open / close the tray\n"
    "  remove DRIVE                       take the disc out (the tray stays open)\n"
    "  autoload DRIVE KIND [COUNT] | autoload DRIVE off\n"
    "  fault DRIVE NAME [ARG] | fault DRIVE clear\n"
    "  timescale F                        0 instant, 1 real speed\n"
    "  image DRIVE                        path of the drive's image file\n"
    "  status DRIVE                       one line: tray medium status sessions\n"
    "DRIVE is bus,target,lun, a block device (/dev/scd1) or the drive's index.\n"
    "Faults: nomedium [N], notready [N], writeerror [MB], maynotfit, hang [SECONDS],\n"
    "        fixatehang [SECONDS], kill, unabletoopen [N], verifydiff, fixateerror, highspeed,\n"
    "        reload, scanhang [SECONDS], inqhang [SECONDS]\n";

const char* kinds[] = {"CD-R", "CD-RW", "CD-ROM", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD-ROM"};
const char* faultNames[] = {"nomedium",   "notready", "writeerror",   "maynotfit",  "hang",
                            "fixatehang", "kill",     "unabletoopen", "verifydiff", "fixateerror",
                            "highspeed",  "reload",   "scanhang",     "inqhang"};

int fail(const std::string& msg)
{
    err("drivesim: %s\n", msg.c_str());
    return 1;
}

// Builds one default drive for init. Each word in speeds must hold a colon; the text before the
// last one becomes the map key, so "DVD+RW:8" gives speeds["DVD+RW"] = 8. The lun is not set here
// and keeps Drive's default.
Drive makeDrive(int index, int bus, int target, const char* vendor, const char* model, const char* device,
                const char* speeds)
{
    Drive d;
    d.index = index;
    d.bus = bus;
    d.target = target;
    d.vendor = vendor;
    d.model = model;
    d.revision = "1.00";
    d.device = device;
    for (const std::string& w : splitWords(speeds)) {
        size_t c = w.rfind(':');
        d.speeds[w.substr(0, c)] = atoi(w.c_str() + c + 1);
    }
    return d;
}

// Deletes the record and image files of drives 0 to 99, such as drive0 and drive0.img. The unlink
// results are ignored because most of these files normally do not exist. Other files in the
// directory are left alone.
void removeWorld(const std::string& dir)
{
    for (int i = 0; i < 100; ++i) {
        std::string base = dir + "/drive" + std::to_string(i);
        unlink(base.c_str());
        unlink((base + ".img").c_str());
    }
}

std::string describe(const Drive& d)
{
    std::string s = "tray " + std::string(d.trayOpen ? "open" : "closed");
    if (!d.medium.present())
        return s + " medium none";
    const Medium& m = d.medium;
    s += " medium " + m.kind + " " + m.status + " capacity " + std::to_string(m.capacity);
    s += " sessions " + std::to_string(m.sessionCount());
    // Each track prints as [session:start+sectors]; an audio track of session 1 at block 0 with
    // 300 sectors gives "[1:0+300 audio]".
    for (const Track& t : m.tracks)
        s += " [" + std::to_string(t.session) + ":" + std::to_string(t.start) + "+" + std::to_string(t.sectors) +
             (t.audio ? " audio" : "") + "]";
    if (m.formatted)
        s += " formatted";
    return s;
}

// Replaces the target with the bytes of the source. An empty source also returns false, because
// streaming a buffer that yields no characters sets the failbit on the output.
bool copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream o(to, std::ios::binary | std::ios::trunc);
    if (!in || !o)
        return false;
    o << in.rdbuf();
    return (bool)o;
}

}  // namespace

int drivesimMain(const Args& a)
{
    // Handled before the directory is looked up, so the help text works without the environment
    // variable. Asking for help gives 0, giving no command at all gives 1.
    if (a.empty() || a[0] == "help" || a[0] == "--help") {
        out("%s", usage);
        return a.empty() ? 1 : 0;
    }
    std::string dir = World::dir();
    if (dir.empty())
        return fail("DORizuverSimulation is not set");
    // The result is ignored because the directory usually exists already. Only the last path
    // component can be created.
    mkdir(dir.c_str(), 0755);
    const std::string& cmd = a[0];
    // Declared before the World and alive until the function returns, so the load and every save
    // below happen within its lifetime.
    WorldLock lock;
    World w;
    // The result is only remembered here, since init, timescale and add must also run when there
    // is nothing to load yet.
    bool loaded = w.load();

    if (cmd == "init") {
        bool empty = false;
        double ts = 1;
        // All arguments are checked before anything is deleted, so a mistyped option leaves the
        // old world as it was. A trailing --timescale without a value also ends up as an unknown
        // argument.
        for (size_t i = 1; i < a.size(); ++i) {
            if (a[i] == "--empty")
                empty = true;
            else if (a[i] == "--timescale" && i + 1 < a.size())
                ts = atof(a[++i].c_str());
            else
                return fail("init: unknown argument " + a[i]);
        }
        // The old files go first; otherwise, drives of a larger earlier world would stay on disk
        // beside the new ones.
        removeWorld(dir);
        w.drives.clear();
        w.timescale = ts;
        if (!empty) {
            w.drives.push_back(makeDrive(0, 0, 0, "SIMUL", "CD-ROM R48", "/dev/scd0", "CD:48 DVD:16"));
            const char* writer = "CD:48 CD-R:48 CD-RW:24 DVD:16 DVD-R:16 DVD-RW:6 DVD+R:16 DVD+RW:8";
            w.drives.push_back(makeDrive(1, 1, 0, "SIMUL", "DVD-RW/DVD+RW W1", "/dev/scd1", writer));
            w.drives.push_back(makeDrive(2, 1, 1, "SIMUL", "DVD-RW/DVD+RW W2", "/dev/scd2", writer));
        }
        w.save();
        for (const Drive& d : w.drives)
            clearImage(d);
        mkdir((dir + "/output").c_str(), 0755);
        return 0;
    }
    if (cmd == "timescale") {
        if (a.size() != 2)
            return fail("usage: timescale F");
        char* end = nullptr;
        double f = strtod(a[1].c_str(), &end);
        if (!end || *end || f < 0)
            return fail("timescale: not a factor: " + a[1]);
        w.timescale = f;
        // Writes just the timescale file and returns, so no drive record is rewritten.
        std::ofstream(dir + "/timescale", std::ios::trunc) << f << "\n";
        return 0;
    }
    if (cmd == "add") {
        if (a.size() < 7)
            return fail("usage: add B,T,L DEVICE VENDOR MODEL REVISION KIND:SPEED...");
        Drive d;
        // The new drive goes to the end of the list, so the current size is its index: with three
        // drives, 0 to 2, it becomes 3.
        d.index = (int)w.drives.size();
        if (sscanf(a[1].c_str(), "%d,%d,%d", &d.bus, &d.target, &d.lun) != 3)
            return fail("add: bad address " + a[1]);
        d.device = a[2];
        d.vendor = a[3];
        d.model = a[4];
        d.revision = a[5];
        for (size_t i = 6; i < a.size(); ++i) {
            // A word with a colon is a speed, so "DVD-R:16" gives speeds["DVD-R"] = 16. A word
            // without one can only be the drive type, and just WORM and CD-ROM are accepted there.
            size_t c = a[i].rfind(':');
            if (c == std::string::npos) {
                if (a[i] == "WORM" || a[i] == "CD-ROM")
                    d.type = a[i];
                else
                    return fail("add: expected KIND:SPEED, got " + a[i]);
            } else {
                d.speeds[a[i].substr(0, c)] = atoi(a[i].c_str() + c + 1);
            }
        }
        // Bus addresses must stay unique. The check runs before the push, so the new drive cannot
        // match itself and a refused one is never saved.
        for (const Drive& x : w.drives)
            if (x.busAddress() == d.busAddress())
                return fail("add: address in use: " + a[1]);
        w.drives.push_back(d);
        w.saveDrive(d);
        clearImage(d);
        return 0;
    }
    // From here on the commands need an existing world.
    if (!loaded)
        return fail("no simulated world in " + dir + " (run drivesim init)");
    if (cmd == "show") {
        out("timescale %g\n", w.timescale);
        for (const Drive& d : w.drives) {
            out("drive %d: %s %s '%s' '%s' '%s' %s\n", d.index, d.busAddress().c_str(), d.device.c_str(),
                d.vendor.c_str(), d.model.c_str(), d.revision.c_str(), d.type.c_str());
            std::string sp;
            for (auto& [k, v] : d.speeds)
                sp += " " + k + ":" + std::to_string(v);
            out("  speeds%s\n  %s\n", sp.c_str(), describe(d).c_str());
            if (d.autoloader) {
                std::string st;
                for (const std::string& s : d.stack)
                    st += " " + s;
                out("  autoloader on, stack:%s\n", st.empty() ? " empty" : st.c_str());
            }
            for (const Fault& f : d.faults)
                out("  fault %s %ld\n", f.name.c_str(), f.arg);
        }
        return 0;
    }
    if (a.size() < 2)
        return fail(cmd + ": which drive?");
    // Points into w.drives, so the branches below edit the loaded world directly and the final
    // saveDrive writes those edits.
    Drive* d = w.find(a[1]);
    if (!d)
        return fail("no drive " + a[1]);

    // This command and image only print, so they return before the save at the end.
    if (cmd == "status") {
        out("%s\n", describe(*d).c_str());
        return 0;
    }
    if (cmd == "image") {
        out("%s\n", d->imagePath().c_str());
        return 0;
    }
    if (cmd == "eject") {
        ejectMedium(*d, w);
    } else if (cmd == "remove") {
        // Takes the disc out; the tray is left open, as a hand leaves it.
        d->medium = Medium();
        d->trayOpen = true;
        clearImage(*d);
    } else if (cmd == "load") {
        // The tray is closed before autoload() runs; the autoload command below likewise calls it
        // only with a closed tray.
        d->trayOpen = false;
        autoload(*d, w);
    } else if (cmd == "insert") {
        // capacity=N (blocks) may stand anywhere after the kind: a small
        // disc shows the "may not fit" and "room for one more session" cases.
        long capacity = 0;
        // Holds the arguments without capacity=N, so the positions below stay fixed: "insert 1
        // capacity=1000 CD-R" still has the kind at index 2. The drive was already taken from
        // index 1 of the full list, which is why the option cannot stand before it.
        Args a2;
        for (const std::string& x : a) {
            if (x.rfind("capacity=", 0) == 0)
                capacity = atol(x.c_str() + 9);
            else
                a2.push_back(x);
        }
        // Hides the outer a for the rest of this branch, so every index below refers to the
        // filtered list.
        const Args& a = a2;
        if (a.size() < 3)
            return fail("usage: insert DRIVE KIND [IMAGE [appendable]] [capacity=N]");
        bool known = false;
        for (const char* k : kinds)
            known |= a[2] == k;
        if (!known)
            return fail("insert: unknown medium kind " + a[2]);
        Medium m = World::blankMedium(a[2], w.nextSerial());
        clearImage(*d);
        if (a.size() >= 4) {
            struct stat st;
            if (stat(a[3].c_str(), &st) != 0)
                return fail("insert: cannot read " + a[3]);
            if (!copyFile(a[3], d->imagePath()))
                return fail("insert: cannot copy " + a[3]);
            Track t;
            t.start = 0;
            // Rounds up to whole 2048-byte blocks: 2048 bytes give 4095 / 2048 = 1, and 2049 bytes
            // give 4096 / 2048 = 2.
            t.sectors = (long)((st.st_size + 2047) / 2048);
            m.tracks.push_back(t);
            // Only the exact word "appendable" leaves the disc open for more sessions; without it,
            // or with another word, the disc is closed.
            m.status = a.size() >= 5 && a[4] == "appendable" ? "appendable" : "closed";
            // A pressed disc is exactly as large as its content, unless capacity=N below overrides
            // it.
            if (m.kind == "CD-ROM" || m.kind == "DVD-ROM")
                m.capacity = t.sectors;
            // An overwritable disc that already carries data counts as formatted; the DVD tools
            // read this flag to choose their answers.
            if (m.overwritable())
                m.formatted = true;
        } else if (m.kind == "CD-ROM" || m.kind == "DVD-ROM") {
            return fail("insert: a pressed disc needs an IMAGE");
        }
        // Applied last so that it wins over both the blank disc's size and a pressed disc's size.
        // Zero, a negative number or text without a number leaves the capacity alone.
        if (capacity > 0)
            m.capacity = capacity;
        d->medium = m;
        d->trayOpen = false;
    } else if (cmd == "autoload") {
        if (a.size() < 3)
            return fail("usage: autoload DRIVE KIND [COUNT] | autoload DRIVE off");
        if (a[2] == "off") {
            d->autoloader = false;
            // Empties the stack but does not touch a disc that is already in the drive.
            d->stack.clear();
        } else {
            bool known = false;
            for (const char* k : kinds)
                known |= a[2] == k;
            if (!known)
                return fail("autoload: unknown medium kind " + a[2]);
            // COUNT defaults to 1. Zero or less adds no disc but still turns the autoloader on.
            int n = a.size() >= 4 ? atoi(a[3].c_str()) : 1;
            d->autoloader = true;
            // New discs go to the front, before those already stacked: a stack of CD-R followed by
            // "autoload DRIVE DVD-R 2" becomes DVD-R, DVD-R, CD-R.
            for (int i = 0; i < n; ++i)
                d->stack.insert(d->stack.begin(), a[2]);
            if (!d->trayOpen)
                autoload(*d, w);
        }
    } else if (cmd == "fault") {
        if (a.size() < 3)
            return fail("usage: fault DRIVE NAME [ARG]");
        if (a[2] == "clear") {
            d->faults.clear();
        } else {
            bool known = false;
            for (const char* f : faultNames)
                known |= a[2] == f;
            if (!known)
                return fail("fault: unknown fault " + a[2]);
            long arg = a.size() >= 4 ? atol(a[3].c_str()) : 0;
            // These three faults take a count, so a missing or non-positive argument becomes 1.
            // For the other names the number is kept as given, 0 when absent.
            if (arg <= 0 && (a[2] == "nomedium" || a[2] == "notready" || a[2] == "unabletoopen"))
                arg = 1;
            // Faults add up: giving the same name twice leaves two entries, and only clear removes
            // them here.
            d->faults.push_back({a[2], arg});
        }
    } else {
        return fail("unknown command " + cmd + "\n" + usage);
    }
    // The shared save for every command that changes a drive. Argument errors return earlier, so
    // they never reach it.
    w.saveDrive(*d);
    return 0;
}

}  // namespace sim
