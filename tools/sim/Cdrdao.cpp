// cdrdao-dummy: the "copy" command of cdrdao 1.2.4 (disc-at-once copy from a
// reading drive to a writer), plus "version". Everything goes to stderr, as
// cdrdao writes it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Tools.h"

namespace sim {
namespace {

void banner() { err("Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n"); }

// Splits a sector count at 75 to the second and 4500 to the minute: 10000 gives 02:13:25. It
// serves for lengths as well as positions, so no 150-sector offset is added here.
void msfText(long lba, char* buf, size_t n)
{
    snprintf(buf, n, "%02ld:%02ld:%02ld", lba / 4500, lba / 75 % 60, lba % 75);
}

// Gives the same text whether the drive list failed to load or the name was not found in it; the
// caller picks which of the two drives is named. The return value is the exit code of the run.
int cannotOpen(const std::string& dev)
{
    err("ERROR: Unable to open SCSI device %s: No such file or directory.\n", dev.c_str());
    err("ERROR: Please use option '--device {[proto:]bus,id,lun}|device', e.g. --device 0,6,0, --device "
        "ATA:0,0,0 or --device /dev/cdrom\n");
    err("ERROR: Cannot setup device %s.\n", dev.c_str());
    return 1;
}

}  // namespace

// The first argument is the command. A copy goes through fixed stages: look up both drives, check
// the discs, print the plan, move the data in chunks, and only then record the new tracks on the
// writer. A return before that last stage leaves the writer's track list as it was.
int cdrdaoMain(const Args& a)
{
    if (a.empty()) {
        banner();
        err("\nUsage: cdrdao <command> [options] [toc-file]\ncommand:\n");
        static const char* const commands[][2] = {
            {"show-toc", "prints out toc and exits"},
            {"toc-info", "prints out short toc-file summary"},
            {"toc-size", "prints total number of blocks for toc"},
            {"read-toc", "create toc file from audio CD"},
            {"read-cd", "create toc and rip audio data from CD"},
            {"read-cddb", "contact CDDB server and add data as CD-TEXT to toc-file"},
            {"show-data", "prints out audio data and exits"},
            {"read-test", "reads all audio files and exits"},
            {"disk-info", "shows information about inserted medium"},
            {"discid", "prints out CDDB information"},
            {"msinfo", "shows multi session info, output is suited for scripts"},
            {"drive-info", "shows drive information"},
            {"unlock", "unlock drive after failed writing"},
            {"blank", "blank a CD-RW"},
            {"scanbus", "scan for devices"},
            {"simulate", "shortcut for 'write --simulate'"},
            {"write", "writes CD"},
            {"copy", "copies CD"},
        };
        for (const auto& c : commands)
            err("  %-10s - %s\n", c[0], c[1]);
        err("\n\n Try 'cdrdao <command> -h' to get a list of available options\n\n");
        return 1;
    }
    if (a[0] == "version") {
        banner();
        return 0;
    }
    if (a[0] != "copy") {
        banner();
        err("ERROR: the simulated cdrdao knows only the commands copy and version.\n");
        return 1;
    }
    std::string source, dest;
    bool simulate = false, pause = true, onTheFly = false, rawSource = false;
    int speed = 0;
    // Starts at 1 because the command sits at index 0. A word that matches no branch is skipped
    // without a message.
    for (size_t i = 1; i < a.size(); ++i) {
        const std::string& s = a[i];
        // Advances i itself, so a value is not examined again as an option. At the end of the
        // arguments it yields an empty string; for --speed that becomes 0, which later selects the
        // drive's top speed.
        auto next = [&]() -> std::string { return i + 1 < a.size() ? a[++i] : ""; };
        if (s == "--source-device")
            source = next();
        else if (s == "--device")
            dest = next();
        else if (s == "--speed")
            speed = atoi(next().c_str());
        else if (s == "--source-driver")
            rawSource = next() == "generic-mmc-raw";
        else if (s == "-v" || s == "--driver" || s == "--buffers" || s == "--datafile")
            next();
        else if (s == "--on-the-fly")
            onTheFly = true;
        else if (s == "--simulate")
            simulate = true;
        else if (s == "-n")
            pause = false;
    }
    banner();
    // Declared outside the locked block because the world and the pointers found in it are still
    // used after the lock is released.
    World w;
    Drive* sp = nullptr;
    Drive* dp = nullptr;
    {
        WorldLock lock;
        // cdrdao sets up the recorder before the reader, so a missing
        // writer is the one it names.
        if (!w.load())
            return cannotOpen(dest);
        sp = w.find(source);
        dp = w.find(dest);
    }
    if (!dp)
        return cannotOpen(dest);
    if (!sp)
        return cannotOpen(source);
    // The reader is copied before openDrive is handed the world and is not read again, so every
    // later check and message about it uses this snapshot.
    Drive src = *sp, dst = *dp;
    openDrive(dest, w, dp);  // the autoloader may feed the writer
    // The writer is copied again because openDrive may have changed it. Without this, a disc just
    // fed in would be missed by the medium checks below.
    dst = *dp;
    // The recorder is set up before the reader.
    err("%s: %s %s\tRev: %s\n", dest.c_str(), dst.vendor.c_str(), dst.model.c_str(), dst.revision.c_str());
    err("Using driver: Generic SCSI-3/MMC - Version 2.0 (options 0x0000)\n\n");
    err("%s: %s %s\tRev: %s\n", source.c_str(), src.vendor.c_str(), src.model.c_str(), src.revision.c_str());
    err("Using driver: Generic SCSI-3/MMC%s - Version 2.0 (options 0x0000)\n\n", rawSource ? " (raw writing)" : "");
    // The empty-track test also protects the front() and back() calls further down, which need at
    // least one track.
    if (src.trayOpen || !src.medium.present() || src.medium.tracks.empty()) {
        err("ERROR: Unit not ready, giving up.\n");
        err("ERROR: Cannot read disk toc.\n");
        return 1;
    }
    if (dst.trayOpen || !dst.medium.present()) {
        err("ERROR: Unit not ready, giving up.\n");
        return 1;
    }
    const Medium& sm = src.medium;
    long total = sm.endOfData();
    // Only a blank CD is accepted: an appendable disc is refused just like a closed one.
    if (dst.medium.status != "blank" || dst.medium.isDVD()) {
        err("ERROR: Medium in recorder device is not empty and not appendable.\n");
        return 1;
    }
    // A source exactly as long as the capacity still fits; one sector more is refused.
    if (total > dst.medium.capacity) {
        char len[64], cap[64];
        msfText(total, len, sizeof len);
        msfText(dst.medium.capacity, cap, sizeof cap);
        err("ERROR: Length of toc (%s, %ld blocks) exceeds capacity of CD-R (%s, %ld blocks).\n", len, total, cap,
            dst.medium.capacity);
        err("ERROR: Please use option '--overburn' to startrecording anyway.\n");
        return 1;
    }
    // The medium in the writer sets the upper limit. With a limit of 48, a request for 52 becomes
    // 48, and so does a missing or non-numeric speed.
    int max = dst.speedFor(dst.medium.kind);
    if (speed <= 0 || speed > max)
        speed = max;
    err("Starting %sCD copy at speed %d...\n\n", onTheFly ? "on-the-fly " : "", speed);
    // Both buffers are shared with the toc lambda, which overwrites them on each call. They must
    // be filled again after toc() before their text is used.
    char m1[64], m2[64];
    auto toc = [&] {
        err("Track   Mode    Flags  Start                Length\n");
        err("------------------------------------------------------------\n");
        int n = 1;
        for (const Track& t : sm.tracks) {
            msfText(t.start, m1, sizeof m1);
            msfText(t.sectors, m2, sizeof m2);
            err("%2d      %s   %x      %s(%6ld)     %s(%6ld)\n", n++, t.audio ? "AUDIO" : "DATA ", t.audio ? 0 : 4, m1,
                t.start, m2, t.sectors);
        }
        msfText(total, m1, sizeof m1);
        err("Leadout %s   %x      %s(%6ld)\n\n", sm.tracks.back().audio ? "AUDIO" : "DATA ",
            sm.tracks.back().audio ? 0 : 4, m1, total);
    };
    toc();
    // Data tracks are read raw (the reader answers READ CD), then written
    // as they were read.
    const Track& first = sm.tracks.front();
    // toc() has left the lead-out position in m1 and the last track's length in m2, so both are
    // set back to the first track.
    msfText(first.start, m1, sizeof m1);
    msfText(first.sectors, m2, sizeof m2);
    const char* mode = first.audio ? "AUDIO" : "MODE1_RAW";
    if (onTheFly) {
        // The reader's pass over the disc before the copy.
        err("Analyzing track 01 (%s): start %s, length %s...\n        \t\n\n", mode, m1, m2);
        toc();
        msfText(first.start, m1, sizeof m1);
        msfText(first.sectors, m2, sizeof m2);
    }
    // The .bin name is only printed; this function creates no such file. The temporary string
    // behind c_str() lives until the err call has finished.
    if (first.audio)
        err("Copying audio tracks 1-%d: start %s, length %s to \"%s\"...\n", (int)sm.tracks.size(), m1, m2,
            onTheFly ? "-" : ("cddata" + std::to_string(getpid()) + ".bin").c_str());
    else
        err("Copying data track 1 (%s): start %s, length %s to \"%s\"...\n", mode, m1, m2,
            onTheFly ? "-" : ("cddata" + std::to_string(getpid()) + ".bin").c_str());
    // One line per whole second of the first track, so 200 sectors print 00:01:00 and 00:02:00. No
    // simulated time passes here.
    for (long second = 1; second * 75 <= first.sectors; ++second)
        err("%02ld:%02ld:00\r", second / 60, second % 60);
    // The pause before writing is silent when copying.
    if (pause)
        simSleep(10, w.timescale);
    err("Turning BURN-Proof on\n");
    if (!simulate) {
        err("Executing power calibration...\n");
        err("Power calibration successful.\n");
    }
    // Sizes shown to the user count 2352 bytes a sector, although the image holds 2048: 333000
    // sectors are shown as 746 MB, not 650.
    long totalMB = (long)((long long)total * 2352 / 1048576);
    // Room for 512 sectors of 2048 bytes, which sets the chunk size of the loop below.
    std::vector<char> buf(1 << 20);
    std::string from = src.imagePath();
    long done = 0;
    for (size_t i = 0; i < sm.tracks.size(); ++i) {
        const Track& t = sm.tracks[i];
        if (!simulate)
            err("Writing track %02d (mode %s )...\n", (int)i + 1, t.audio ? "AUDIO/AUDIO" : "MODE1_RAW/MODE1_RAW");
        std::ifstream in(from, std::ios::binary);
        long sector = t.start;
        long end = t.start + t.sectors;
        while (sector < end) {
            // The last chunk may be shorter: a track of 1300 sectors goes in steps of 512, 512 and
            // 276.
            long count = std::min<long>((long)(buf.size() / 2048), end - sector);
            // The read may come up short or fail when the image ends early or cannot be opened.
            // Clearing first makes the missing part zeros instead of leftovers from the previous
            // chunk.
            std::fill(buf.begin(), buf.end(), 0);
            in.seekg((std::streamoff)sector * 2048);
            in.read(buf.data(), (std::streamsize)count * 2048);
            // A short read sets the stream's fail state, which would make the next seek and read
            // do nothing.
            in.clear();
            // Data sectors keep the address they had on the source. Audio tracks skip this step
            // and only take up time and progress lines.
            if (!simulate && !t.audio)
                writeSectors(dst, sector, buf.data(), (size_t)count * 2048);
            // Also runs with --simulate, so a dry run spends the same time on the data as a real
            // one.
            simSleep(secondsPerMB(speed, false) * count * 2048 / 1048576.0, w.timescale);
            // done runs on across all tracks. Comparing whole megabytes before and after the chunk
            // finds each boundary it crossed, and a full chunk can cross two: going from 3072 to
            // 3584 sectors moves from 6 to 8, so 7 and 8 are both printed.
            long before = (long)((long long)done * 2352 / 1048576);
            done += count;
            sector += count;
            long after = (long)((long long)done * 2352 / 1048576);
            if (!simulate)
                for (long mb = before + 1; mb <= after; ++mb)
                    // cdrdao's buffer, then the drive's (kept 92% full).
                    err("Wrote %ld of %ld MB (Buffers %3d%%  92%%).\r", mb, totalMB, 100 - (int)(mb % 3) * 4);
        }
    }
    // Leaves before updateDrive, so the writer's disc keeps its blank status.
    if (simulate) {
        err("Simulation finished successfully.\n");
        return 0;
    }
    if (onTheFly)
        err("CD image reading finished successfully.\n");
    err("\nWrote %ld blocks. Buffer fill min 92%%/max 100%%.\n", total);
    err("Flushing cache...\n");
    simSleep(150.0 / 75 / speed * 1.4, w.timescale);
    err("Writing finished successfully.\n");
    err("%s copying finished successfully.\n", onTheFly ? "On-the-fly CD" : "CD");
    // The change is made to the drive that updateDrive passes in, not to the local copy dst.
    // Marking the disc closed makes a later copy onto it fail the blank check.
    updateDrive(dst.index, [&](Drive& x) {
        x.medium.tracks.clear();
        // Taken by value because the session is rewritten: tracks from several sessions of the
        // source all end up in session 1.
        for (Track t : sm.tracks) {
            t.session = 1;
            x.medium.tracks.push_back(t);
        }
        x.medium.status = "closed";
    });
    return 0;
}

}  // namespace sim
