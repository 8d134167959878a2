// The commands that change the disc: WRITE, the close and sync commands
// that make tracks and sessions of what was written, the cue sheet of a
// disc-at-once write, RESERVE TRACK, BLANK, FORMAT UNIT and the tray.
//
// Written sectors go to the world's image at once; the disc's description
// (tracks, sessions, status) changes when the drive would finish them: a
// track at CLOSE TRACK, a session at CLOSE SESSION, a disc-at-once session
// at SYNCHRONIZE CACHE after its lead-out was reached, a disc grown in place
// when it is closed or the process ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "EmulLog.h"
#include "Mmc.h"

namespace emul {

using sim::Drive;
using sim::Medium;
using sim::Track;
using sim::World;

namespace {

Reply fail(Sense s)
{
    Reply r;
    r.sense = s;
    return r;
}

bool multiSessionAllowed(const DriveState& st) { return (st.page5[3] >> 6) == 3; }
int writeType(const DriveState& st) { return st.page5[2] & 0x0F; }

long isoVolumeSize(const std::string& image)
{
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint8_t pvd[2048];
    ssize_t n = pread(fd, pvd, sizeof pvd, 16 * 2048);
    ::close(fd);
    if (n != (ssize_t)sizeof pvd || pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
        return 0;
    return (long)(pvd[80] | pvd[81] << 8 | pvd[82] << 16 | (unsigned long)pvd[83] << 24);
}

void commitOverwrite(Drive& d, DriveState& st)
{
    Medium& m = d.medium;
    long vs = isoVolumeSize(d.imagePath());
    long size = vs > 0 ? vs : st.trackEnd;
    m.tracks.clear();
    if (size > 0)
        m.tracks.push_back(Track{0, size, false, 1});
    m.formatted = true;
    m.status = "closed";
    st.overwriteDirty = false;
    st.trackEnd = 0;
    log("drive %d: grown in place to %ld sectors", d.index, size);
}

void closeTrack(Drive& d, DriveState& st)
{
    if (st.trackStart < 0 || st.trackEnd <= st.trackStart) {
        st.trackStart = -1;
        return;
    }
    Medium& m = d.medium;
    m.tracks.push_back(Track{st.trackStart, st.trackEnd - st.trackStart, st.trackAudio, st.session});
    m.status = "appendable";
    st.trackClosedInSession = true;
    log("drive %d: track %zu at %ld, %ld sectors, %s, session %d", d.index, m.tracks.size(), st.trackStart,
        st.trackEnd - st.trackStart, st.trackAudio ? "audio" : "data", st.session);
    st.trackStart = -1;
}

void closeSession(Drive& d, DriveState& st, bool finalize)
{
    Medium& m = d.medium;
    if (!m.tracks.empty())
        m.status = finalize ? "closed" : "appendable";
    st.recording = false;
    st.trackClosedInSession = false;
    st.cueSheet.clear();
    log("drive %d: session closed, disc %s", d.index, m.status.c_str());
}

// The tracks of a disc-at-once session, from its cue sheet: each track
// starts at its index 1 and runs to the next one, the last to the lead-out.
bool finishCueSheet(Drive& d, DriveState& st)
{
    struct Start {
        long lba;
        bool audio;
    };
    std::vector<Start> starts;
    long leadOut = -1;
    for (size_t i = 0; i + 8 <= st.cueSheet.size(); i += 8) {
        const uint8_t* e = &st.cueSheet[i];
        int tno = e[1], index = e[2];
        long lba = fromMsf(e[5], e[6], e[7]);
        if (tno == 0xAA)
            leadOut = lba;
        else if (tno >= 1 && tno <= 99 && index == 1)
            starts.push_back({lba, !(e[0] & 0x40)});
    }
    if (starts.empty() || leadOut < 0 || st.trackEnd < leadOut)
        return false;
    Medium& m = d.medium;
    int session = m.sessionCount() + 1;
    for (size_t i = 0; i < starts.size(); ++i) {
        long end = i + 1 < starts.size() ? starts[i + 1].lba : leadOut;
        m.tracks.push_back(Track{starts[i].lba, end - starts[i].lba, starts[i].audio, session});
    }
    st.trackStart = -1;
    log("drive %d: disc-at-once session %d with %zu tracks", d.index, session, starts.size());
    closeSession(d, st, !multiSessionAllowed(st));
    return true;
}

bool canRecord(const Drive& d) { return d.medium.writable() && d.speedFor(d.medium.kind) > 0; }

// The write faults drivesim sets strike part way through the data: at the
// megabyte they name, else half way when the size is known (a cue sheet or
// a reserved track), else after the first 64 KB (a track-at-once write
// does not tell the drive its size).
long long faultPoint(const DriveState& st, long arg)
{
    if (arg > 0)
        return (long long)arg * 1024 * 1024;
    if (st.expectedBlocks > 0)
        return (long long)st.expectedBlocks * 2048 / 2;
    return 64 * 1024;
}

bool takeFault(Drive& d, const char* name, long* arg)
{
    for (size_t i = 0; i < d.faults.size(); ++i)
        if (d.faults[i].name == name) {
            *arg = d.faults[i].arg;
            d.faults.erase(d.faults.begin() + (long)i);
            return true;
        }
    return false;
}

Reply writeCommon(World& w, Drive& d, DriveState& st, const Cmd& c, long lba, long blocks, bool& changed)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    Medium& m = d.medium;
    if (!canRecord(d))
        return fail(illegal(0x30, 0x05));  // cannot write medium - incompatible format
    if (blocks == 0)
        return {};
    if (sequential(m) && m.status == "closed")
        return fail(illegal(0x21, 0x02));  // invalid address for write
    size_t blockSize = c.outLen / (size_t)blocks;
    long limit = m.overwritable() ? m.capacity : nextWritable(d, st) + freeBlocks(d, st);
    if (sequential(m) && st.trackStart >= 0)
        limit = std::max(limit, st.trackStart + freeBlocks(d, st));
    if (lba + blocks > limit)
        return fail(outOfRange());

    long long before = st.bytesWritten;
    long long after = before + (long long)c.outLen;
    if (const sim::Fault* f = sim::findFault(d, "writeerror")) {
        if (after >= faultPoint(st, f->arg)) {
            long arg;
            takeFault(d, "writeerror", &arg);
            changed = true;
            log("drive %d: write error at LBA %ld", d.index, lba);
            return fail(writeError());
        }
    }
    if (const sim::Fault* f = sim::findFault(d, "hang")) {
        if (after >= 1024 * 1024 && !st.hung) {
            long secs = f->arg > 0 ? f->arg : 5;
            long arg;
            takeFault(d, "hang", &arg);
            w.saveDrive(d);
            st.hung = true;
            std::this_thread::sleep_for(std::chrono::seconds(secs));
        }
    }
    if (const sim::Fault* f = sim::findFault(d, "kill")) {
        (void)f;
        if (after >= faultPoint(st, 0)) {
            long arg;
            takeFault(d, "kill", &arg);
            w.saveDrive(d);
            raise(SIGKILL);
        }
    }
    st.bytesWritten = after;

    // Only the 2048 user bytes of data sectors are kept; audio is not stored.
    if (blockSize == 2048 || blockSize == 2056) {
        size_t skip = blockSize == 2056 ? 8 : 0;
        for (long i = 0; i < blocks; ++i) {
            long s = lba + i;
            if (s < 0)
                continue;
            if (skip == 0) {
                long run = blocks - i;
                sim::writeSectors(d, s, c.out + (size_t)i * 2048, (size_t)run * 2048);
                break;
            }
            sim::writeSectors(d, s, c.out + (size_t)i * blockSize + skip, 2048);
        }
    }
    if (m.overwritable()) {
        st.overwriteDirty = true;
        st.trackEnd = std::max(st.trackEnd, lba + blocks);
    } else {
        if (!st.recording) {
            st.recording = true;
            st.session = m.sessionCount() + 1;
            st.trackClosedInSession = false;
        }
        if (st.trackStart < 0) {
            st.trackStart = std::max(lba, 0L);
            st.trackEnd = st.trackStart;
            st.trackAudio = blockSize == 2352;
        }
        st.trackEnd = std::max(st.trackEnd, lba + blocks);
    }
    // At a time scale above 0 the drive takes as long as its speed says.
    if (w.timescale > 0) {
        int kbps = currentWriteKBps(d, st);
        if (kbps > 0) {
            double secs = (double)c.outLen / 1000.0 / kbps * w.timescale;
            std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        }
    }
    return {};
}

Reply write10(World& w, Drive& d, DriveState& st, const Cmd& c, bool& changed)
{
    return writeCommon(w, d, st, c, getLba(c.cdb + 2), get16(c.cdb + 7), changed);
}

Reply write12(World& w, Drive& d, DriveState& st, const Cmd& c, bool& changed)
{
    return writeCommon(w, d, st, c, getLba(c.cdb + 2), (long)get32(c.cdb + 6), changed);
}

Reply synchronizeCache(World&, Drive& d, DriveState& st, const Cmd&, bool& changed)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    if (st.overwriteDirty) {
        commitOverwrite(d, st);
        changed = true;
    } else if (!st.cueSheet.empty() && st.recording) {
        changed = finishCueSheet(d, st);
    } else if (st.trackStart >= 0 && !d.medium.isDVD() && writeType(st) == 1) {
        // Track at once on CD: flushing the cache ends the track.
        closeTrack(d, st);
        changed = true;
    }
    return {};
}

Reply closeTrackSession(World&, Drive& d, DriveState& st, const Cmd& c, bool& changed)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    Medium& m = d.medium;
    int function = c.cdb[2] & 0x07;
    changed = true;
    if (!sequential(m) || m.kind == "DVD+RW") {
        if (st.overwriteDirty || function != 1)
            commitOverwrite(d, st);
        return {};
    }
    if (const sim::Fault* f = sim::findFault(d, "fixateerror"); f && function >= 2) {
        long arg;
        takeFault(d, "fixateerror", &arg);
        return fail({3, 0x73, 0x00});  // CD control error
    }
    if (function == 1) {
        closeTrack(d, st);
        return {};
    }
    if (!st.cueSheet.empty() && st.recording)
        finishCueSheet(d, st);
    closeTrack(d, st);
    if (!st.recording && !st.trackClosedInSession && m.status != "appendable")
        return {};
    bool finalize;
    if (m.kind == "DVD+R")
        finalize = function != 2;
    else
        finalize = !multiSessionAllowed(st) || function == 3;
    closeSession(d, st, finalize);
    return {};
}

Reply reserveTrack(World&, Drive& d, DriveState& st, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    if (!canRecord(d))
        return fail(illegal(0x30, 0x05));
    long size = (long)get32(c.cdb + 5);
    if (size > freeBlocks(d, st))
        return fail(illegal(0x21, 0x00));
    st.reserved = size;
    st.expectedBlocks = size;
    return {};
}

Reply sendCueSheet(World&, Drive& d, DriveState& st, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    if (!canRecord(d) || d.medium.isDVD())
        return fail(illegal(0x30, 0x05));
    if (!c.out || c.outLen % 8)
        return fail(illegal(0x26, 0x00));  // invalid field in parameter list
    st.cueSheet.assign(c.out, c.out + c.outLen);
    for (size_t i = 0; i + 8 <= c.outLen; i += 8)
        if (c.out[i + 1] == 0xAA)
            st.expectedBlocks = fromMsf(c.out[i + 5], c.out[i + 6], c.out[i + 7]);
    return {};
}

Reply blank(World& w, Drive& d, DriveState& st, const Cmd& c, bool& changed)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    Medium& m = d.medium;
    if ((m.kind != "CD-RW" && m.kind != "DVD-RW") || !canRecord(d))
        return fail(invalidField());
    int type = c.cdb[1] & 0x07;
    int speed = d.speedFor(m.kind);
    double secs = 0;
    switch (type) {
        case 0:  // the whole disc
        case 1:  // minimal: PMA, TOC, pregap
            secs = type == 0 ? m.capacity / 75.0 / speed : 240.0 / speed;
            m.tracks.clear();
            m.status = "blank";
            m.formatted = false;
            sim::clearImage(d);
            break;
        case 2:  // the last track
        case 3:  // an unreserved track
        case 4:  // the tail of a track
            if (!m.tracks.empty())
                m.tracks.pop_back();
            m.status = m.tracks.empty() ? "blank" : "appendable";
            secs = 240.0 / speed;
            break;
        case 5:  // unclose the last session
            if (!m.tracks.empty())
                m.status = "appendable";
            secs = 10.0 / speed;
            break;
        case 6: {  // the last session
            int last = m.sessionCount();
            while (!m.tracks.empty() && m.tracks.back().session == last)
                m.tracks.pop_back();
            m.status = m.tracks.empty() ? "blank" : "appendable";
            secs = 240.0 / speed;
            break;
        }
        default:
            return fail(invalidField());
    }
    st.recording = false;
    changed = true;
    sim::simSleep(secs, w.timescale);
    return {};
}

Reply formatUnit(World& w, Drive& d, DriveState& st, const Cmd& c, bool& changed)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    Medium& m = d.medium;
    if ((m.kind != "DVD+RW" && m.kind != "DVD-RW") || !canRecord(d))
        return fail(illegal(0x30, 0x06));  // cannot format
    if (!(c.cdb[1] & 0x10) || c.outLen < 12)
        return fail(invalidField());
    int type = c.out[8] >> 2;
    if (m.kind == "DVD+RW" && type != 0x26)
        return fail(illegal(0x26, 0x00));
    if (m.kind == "DVD-RW" && type != 0x00 && type != 0x10 && type != 0x15 && type != 0x13)
        return fail(illegal(0x26, 0x00));
    // A blank DVD+RW formatted before its first write keeps nothing to
    // clear; formatting a written disc starts it afresh.
    if (!m.tracks.empty() || m.kind == "DVD-RW") {
        m.tracks.clear();
        sim::clearImage(d);
    }
    m.formatted = true;
    m.status = "closed";
    st.recording = false;
    changed = true;
    sim::simSleep(m.capacity / 2295104.0 * 60.0, w.timescale);
    return {};
}

Reply startStopUnit(World& w, Drive& d, DriveState&, const Cmd& c, bool& changed)
{
    bool loej = c.cdb[4] & 0x02, start = c.cdb[4] & 0x01;
    if (!loej)
        return {};
    if (start) {
        d.trayOpen = false;
        if (d.autoloader)
            sim::autoload(d, w);
    } else {
        sim::ejectMedium(d, w);
    }
    changed = true;
    return {};
}

Reply sendOpc(World&, Drive& d, DriveState&, const Cmd&, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    return {};
}

}  // namespace

// What is still open when the process ends: a disc grown in place is
// recorded, and a "may not fit" fault that made this run see a full disc
// has struck.
void finishProcess()
{
    forEachState([](int drive, DriveState& st) {
        if (!st.overwriteDirty && !st.sawMayNotFit && !st.struckNotReady && !st.struckNoMedium)
            return;
        sim::updateDrive(drive, [&](Drive& d) {
            for (auto [struck, name] : {std::pair{&st.struckNotReady, "notready"}, {&st.struckNoMedium, "nomedium"}}) {
                if (!*struck)
                    continue;
                *struck = false;
                for (size_t i = 0; i < d.faults.size(); ++i)
                    if (d.faults[i].name == name) {
                        if (d.faults[i].arg > 1)
                            --d.faults[i].arg;
                        else
                            d.faults.erase(d.faults.begin() + (long)i);
                        break;
                    }
            }
            if (st.overwriteDirty)
                commitOverwrite(d, st);
            if (st.sawMayNotFit) {
                long arg;
                takeFault(d, "maynotfit", &arg);
                st.sawMayNotFit = false;
            }
        });
    });
}

const Command writeCommands[] = {
    {0x04, "FORMAT UNIT", formatUnit},
    {0x1B, "START STOP UNIT", startStopUnit},
    {0x2A, "WRITE(10)", write10},
    {0x35, "SYNCHRONIZE CACHE", synchronizeCache},
    {0x53, "RESERVE TRACK", reserveTrack},
    {0x54, "SEND OPC INFORMATION", sendOpc},
    {0x5B, "CLOSE TRACK/SESSION", closeTrackSession},
    {0x5D, "SEND CUE SHEET", sendCueSheet},
    {0xA1, "BLANK", blank},
    {0xAA, "WRITE(12)", write12},
    {0, nullptr, nullptr},
};

}  // namespace emul
