// dvd+rw-format-dummy and dvd+rw-mediainfo-dummy: the two small DVD tools of
// dvd+rw-tools 7.1 against the simulated drives.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Tools.h"

namespace sim {

// Imitates two DVD command line tools on simulated drives: the first formats or blanks a
// rewritable disc, the second reports on the disc in a drive. Both find the drive with openDrive
// and base their decisions on a copy of it. The formatter refuses unsuitable requests, plays out
// the progress display and only then changes the disc through updateDrive. The reporter changes
// nothing and derives its figures from the medium's kind, formatted flag, status and tracks. The
// formatter returns 0 on every path, while the reporter returns distinct codes for its failures.
int dvdFormatMain(const Args& args)
{
    // "±" in UTF-8, as the real banner prints it in a UTF-8 locale.
    err("* BD/DVD\xc2\xb1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.\n");
    bool force = false, blank = false, gui = false;
    std::string device;
    // Options match by prefix, so "-force=full" counts as -force. The lead-out, ssa and async
    // options are accepted without effect, and other unknown options are ignored too. If several
    // device names are given, the last one is used.
    for (const std::string& a : args) {
        if (a.rfind("-force", 0) == 0)
            force = true;
        else if (a.rfind("-blank", 0) == 0)
            blank = true;
        else if (a == "-gui")
            gui = true;
        else if (a == "-lead-out" || a.rfind("-ssa", 0) == 0 || a == "-async") {
        } else if (a[0] != '-')
            device = a;
    }
    // The real program works in a child and always exits 0 on Linux: the
    // text, not the exit code, says what happened.
    if (device.empty()) {
        err("- usage: dvd+rw-format [-force[=full]] [-lead-out|-blank[=full]]\n");
        err("         [-ssa[=none|default|max|XXXm]] /dev/dvd\n");
        return 0;
    }
    World w;
    Drive* dp = nullptr;
    if (!openDrive(device, w, dp)) {
        err(":-( unable to open(\"%s\"): No such file or directory\n", device.c_str());
        return 0;
    }
    // The checks and messages below use this copy; the live drive is changed only in the
    // updateDrive call at the end.
    Drive d = *dp;
    const Medium& m = d.medium;
    if (d.trayOpen || !m.present()) {
        err(":-[ READ DISC INFORMATION failed with SK=2h/MEDIUM NOT PRESENT - %s]: No medium found\n",
            d.trayOpen ? "TRAY OPEN" : "TRAY CLOSED");
        return 0;
    }
    if (m.kind == "DVD+RW") {
        err("* 4.7GB DVD+RW media detected.\n");
    } else if (m.kind == "DVD-RW") {
        err("* 4.7GB DVD-RW media in %s mode detected.\n", m.formatted ? "Restricted Overwrite" : "Sequential");
    } else {
        err(":-( mounted media doesn't appear to be DVD\xc2\xb1RW, DVD-RAM or Blu-ray\n");
        return 0;
    }
    // What dvd+rw-format will not do without being told: each refusal ends
    // with the options that would go on, an empty line and rc 0.
    const char* plusHelp =
        "- you have the option to re-run dvd+rw-format with:\n"
        "  -lead-out  to elicit lead-out relocation for better\n"
        "             DVD-ROM compatibility, data is not affected;\n"
        "  -force     to enforce new format (not recommended)\n"
        "             and wipe the data.\n\n";
    const char* minusHelp =
        "- you have the option to re-run dvd+rw-format with:\n"
        "  -force[=full] to enforce new format or mode transition\n"
        "                and wipe the data;\n"
        "  -blank[=full] to change to Sequential mode.\n\n";
    bool plus = m.kind == "DVD+RW";
    // Blanking exists only for DVD-RW, so this refusal comes first and holds even when -force is
    // given as well.
    if (plus && blank) {
        err("- illegal command-line option for this media.\n%s", plusHelp);
        return 0;
    }
    if (m.formatted && !force && !blank) {
        // Capacity counts 2 KiB blocks, so 1000 blocks are shown as 2000 KiB.
        long kib = m.capacity * 2;
        err("- media is already formatted, lead-out is currently at\n");
        err("  %ld KiB which is %.1f%% of total capacity.\n", kib, 100.0);
        err("%s", plus ? plusHelp : minusHelp);
        return 0;
    }
    // After this check, the only disc that goes on without an option is an unformatted DVD+RW.
    if (!plus && !m.formatted && !force && !blank) {
        // A sequential DVD-RW changes mode only with -force.
        if (m.tracks.empty())
            err("- media is blank\n"
                "- given the time to apply full blanking procedure I've chosen\n"
                "  to insist on -force option upon mode transition.\n\n");
        else
            err("- media is not blank\n%s", minusHelp);
        return 0;
    }
    // When both -force and -blank are given for a DVD-RW, blanking wins, here and in the update
    // below.
    const char* verb = blank ? "blanking" : "formatting";
    // About a minute of work, reported every 3 seconds.
    const int steps = 20;
    // Both loops run i from 0 to 20 and skip the sleep at 0, so they print 21 values, 0.0% to
    // 100.0% in steps of 5, around 20 sleeps. That is 60 seconds, passed to simSleep together with
    // the world's time scale.
    double stepSeconds = 3.0;
    if (gui) {
        for (int i = 0; i <= steps; ++i) {
            if (i)
                simSleep(stepSeconds, w.timescale);
            err("* %s %.1f%%\n", verb, 100.0 * i / steps);
        }
        err("\n");
    } else {
        // Redrawn in place: the old percentage is erased with backspaces.
        err("* %s .", verb);
        // Remembers the text on screen so that the right number of backspaces can be sent. The new
        // text is never shorter than the old (".", "0.0%", "10.0%", "100.0%"), so no stray
        // characters remain.
        std::string shown = ".";
        for (int i = 0; i <= steps; ++i) {
            if (i)
                simSleep(stepSeconds, w.timescale);
            char pct[32];
            snprintf(pct, sizeof pct, "%.1f%%", 100.0 * i / steps);
            err("%s%s", std::string(shown.size(), '\b').c_str(), pct);
            shown = pct;
        }
        err("\n");
    }
    // The disc changes only after the whole progress display, so a run stopped halfway leaves the
    // old content. The edits must go to x, not to the copy d.
    updateDrive(d.index, [&](Drive& x) {
        Medium& mm = x.medium;
        // Track list and image file are emptied together, so the record does not describe data
        // that is gone.
        mm.tracks.clear();
        clearImage(x);
        if (blank) {
            mm.formatted = false;
            mm.status = "blank";
        } else {
            // A freshly formatted disc is "closed" although it has no tracks; mediainfoMain
            // therefore tests the formatted flag before the track list.
            mm.formatted = true;
            mm.status = "closed";
        }
    });
    return 0;
}

namespace {

struct MediaName {
    const char* kind;
    int code;
    const char* name;
};
// Looked up by exact medium kind. The DVD-RW row covers sequential mode only; mediainfoMain
// replaces it when the disc is formatted.
const MediaName mediaNames[] = {
    {"DVD+RW", 0x1A, "DVD+RW"},          {"DVD+R", 0x1B, "DVD+R"},
    {"DVD-R", 0x11, "DVD-R Sequential"}, {"DVD-RW", 0x14, "DVD-RW Sequential"},
    {"DVD-ROM", 0x10, "DVD-ROM"},
};

// Cuts or fills with spaces to exactly n characters, as the fixed-width INQUIRY fields need:
// "SIMUL" at width 8 gets three spaces.
std::string padded(const std::string& s, size_t n)
{
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

}  // namespace

int mediainfoMain(const Args& args)
{
    if (args.size() != 1) {
        err("usage: dvd+rw-mediainfo /dev/dvd\n");
        // Failure codes are an errno value with bit 128 set; on Linux EINVAL is 22, which gives
        // 150, and ENOENT is 2, which gives 130.
        return 128 | EINVAL;
    }
    const std::string& device = args[0];
    World w;
    Drive* dp = nullptr;
    if (!openDrive(device, w, dp)) {
        err("%s: unable to open: No such file or directory\n", device.c_str());
        return 128 | ENOENT;
    }
    const Drive d = *dp;
    const Medium& m = d.medium;
    // Printed before the disc is checked, so the drive's identity appears even with an empty or
    // open tray.
    out("INQUIRY:                [%s][%s][%s]\n", padded(d.vendor, 8).c_str(), padded(d.model, 16).c_str(),
        padded(d.revision, 4).c_str());
    if (d.trayOpen || !m.present()) {
        err(":-( no media mounted, exiting...\n");
        return 128 | ENOMEDIUM;
    }
    if (!m.isDVD()) {
        err(":-( non-DVD media mounted, exiting...\n");
        return 128 | EMEDIUMTYPE;
    }
    // Fallback for a DVD kind that has no row in the table.
    int code = 0x10;
    std::string name = "DVD-ROM";
    for (const MediaName& n : mediaNames)
        if (m.kind == n.kind) {
            code = n.code;
            name = n.name;
        }
    if (m.kind == "DVD-RW" && m.formatted) {
        code = 0x13;
        name = "DVD-RW Restricted Overwrite";
    }
    int speed = d.speedFor(m.kind);
    out("GET [CURRENT] CONFIGURATION:\n");
    out(" Mounted Media:         %Xh, %s\n", code, name.c_str());
    // A pressed disc ends the report here with success, so the write-related figures below cover
    // only the other kinds.
    if (m.kind == "DVD-ROM") {
        out("DVD-ROM media detected, exiting...\n");
        return 0;
    }
    // For speed 16 this prints "16.0x1385=22160KB/s".
    out(" Current Write Speed:   %.1fx1385=%dKB/s\n", (double)speed, speed * 1385);
    // A formatted rewritable disc always reports "complete"; a DVD+RW fresh
    // from the packet is still blank.
    bool grown = m.overwritable() && (m.kind != "DVD+RW" || m.formatted);
    // The order matters: a just formatted disc has no tracks and would otherwise be reported as
    // blank.
    std::string status = grown                  ? "complete"
                         : m.tracks.empty()     ? "blank"
                         : m.status == "closed" ? "complete"
                                                : "appendable";
    // A disc that is not complete counts one more, empty session: one recorded session is reported
    // as 2. The track count below follows the same rule.
    int sessions = grown ? 1 : m.sessionCount() + (status == "complete" ? 0 : 1);
    out("READ DISC INFORMATION:\n");
    out(" Disc status:           %s\n", status.c_str());
    out(" Number of Sessions:    %d\n", sessions);
    out(" State of Last Session: %s\n", status == "complete" ? "complete" : "empty");
    int tracks = grown ? 1 : (int)m.tracks.size() + (status == "complete" ? 0 : 1);
    if (status != "complete")
        out(" \"Next\" Track:          %d\n", tracks);
    out(" Number of Tracks:      %d\n", tracks);
    long used = grown ? m.capacity : m.endOfData();
    // On an open disc of 1000 blocks whose next writable block is 300, this is 700. The lines
    // below then give 300 as the track start and 700 as both free blocks and track size.
    long free = grown ? 0 : m.capacity - m.nextWritable();
    out("READ TRACK INFORMATION[#%d]:\n", tracks);
    out(" Track State:           %s\n", status == "complete" ? "complete"
                                        : m.tracks.empty()   ? "blank"
                                                             : "invisible incomplete");
    out(" Track Start Address:   %ld*2KB\n", status == "complete" ? 0 : m.nextWritable());
    out(" Free Blocks:           %ld*2KB\n", free);
    out(" Track Size:            %ld*2KB\n", status == "complete" ? used : free);
    // The cast comes before the multiplication, so the byte count also fits where long has 32
    // bits: 2295104 blocks make 4700372992 bytes.
    out("READ CAPACITY:          %ld*2048=%lld\n", used, (long long)used * 2048);
    return 0;
}

}  // namespace sim
