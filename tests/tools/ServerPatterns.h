// The patterns the server applies to cdrecord's lines, applied here to what
// the simulator prints, so that a transcript test shows what the server
// would conclude from it.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tooltest {

// Built up by passing a run's lines to feed() in printed order. Order matters because sense and
// "cmd finished" lines carry no opcode and are credited to the last "CDB:" line. Most patterns
// return on a match, so an earlier one wins over a later one.
struct CdrecordFacts {
    struct Cmd {
        // The sense fields and text describe the latest run of an opcode, while okCount adds up
        // over the whole transcript.
        int senseKey = -1, senseCode = 0, senseQual = 0, okCount = 0;
        std::string errorText;
    } cmd[256];
    // -1 means no usable "CDB:" line yet, or no failure yet. firstFailedOpcode keeps the first
    // value it gets.
    int lastOpcode = -1, firstFailedOpcode = -1;
    // Holds the value of a "Sense Key:" line until the "Sense Code:" line after it files it under
    // the command.
    int senseKey = 0;
    int blocksTotal = -1, blocksCurrent = -1, blocksRemaining = -1;
    bool firstWritableUnreadable = false, sessionOffsetUnreadable = false, tocUnreadable = false;
    bool fixating = false, fixatingTime = false, lastChance = false, mayNotFit = false, reloadPrompt = false;
    bool highSpeed = false, noMedium = false;
    // -1 stands for not seen. manufIndex starts at -2 so that a printed index of -1 can be told
    // from no line at all.
    int erasable = -1, sectorSize = 2048, manufIndex = -2, trayOpen = -1, speed = -1, closed = -1;
    int mbTotal = 0, mbDone = 0, mbCurrent = 0, fifo = 0, progressLines = 0;
    bool burnFree = false;
    int tocTracks = 0, lastTrackLba = -1;

    void feed(const std::string& line) {
        const char* l = line.c_str();
        int a, b, c, d;
        unsigned ua, ub, uc;
        if (sscanf(l, "Blocks total: %d Blocks current: %d Blocks remaining: %d", &a, &b, &c) == 3) {
            blocksTotal = a;
            blocksCurrent = b;
            blocksRemaining = c;
            return;
        }
        if (strstr(l, "Cannot read first writable address")) { firstWritableUnreadable = true; return; }
        if (strstr(l, "Cannot read session offset")) { sessionOffsetUnreadable = true; return; }
        if (strstr(l, "Cannot read TOC header") || strstr(l, "Cannot read TOC/PMA")) { tocUnreadable = true; return; }
        // Only the first hex number, the opcode, is read. One above 255 would index past cmd, so
        // it becomes -1 and the sense lines that follow are ignored.
        if (sscanf(l, "CDB: %x", &ua) == 1) {
            lastOpcode = ua > 255 ? -1 : (int)ua;
            if (lastOpcode >= 0) {
                // Clears the previous run's sense, otherwise one old failure would keep later
                // successes of this opcode from being counted.
                cmd[lastOpcode].senseKey = 0;
                cmd[lastOpcode].senseCode = cmd[lastOpcode].senseQual = 0;
                cmd[lastOpcode].errorText.clear();
            }
            return;
        }
        if (line.rfind("cmd finished", 0) == 0) {
            // Success means no sense was filed since the "CDB:" line, so sense lines have to
            // arrive before "cmd finished".
            if (lastOpcode >= 0 && cmd[lastOpcode].senseKey == 0 && cmd[lastOpcode].senseCode == 0 &&
                cmd[lastOpcode].senseQual == 0)
                cmd[lastOpcode].okCount++;
            return;
        }
        if (sscanf(l, "Current Secsize: %d", &a) == 1) { sectorSize = a; return; }
        if (line.rfind("Fixating...", 0) == 0) { fixating = true; return; }
        // No return here: the line goes on through the remaining patterns.
        if (line.rfind("Fixating time:", 0) == 0) fixatingTime = true;
        if (strstr(l, "Is erasable")) { erasable = 1; return; }
        if (strstr(l, "Is not erasable")) { erasable = 0; return; }
        if (strstr(l, "Last chance to quit")) { lastChance = true; return; }
        if (sscanf(l, "Manuf. index: %d", &a) == 1) { manufIndex = a; return; }
        if (strstr(l, "may not fit on current disk")) { mayNotFit = true; return; }
        if (sscanf(l, "Mode Sense Data %x %x %x", &ua, &ub, &uc) == 3) {
            // The low bit of the third byte is the tray state: 03 gives 1, 02 gives 0, and 00
            // leaves it unknown. The first known state stays unless a no-medium sense below
            // replaces it.
            if (trayOpen == -1 && uc > 0) trayOpen = (int)(uc & 1);
            return;
        }
        if (strstr(l, "Re-load disk and hit <CR>")) { reloadPrompt = true; return; }
        if (sscanf(l, "Sense Code: %x Qual %x", &ua, &ub) == 2) {
            if (lastOpcode >= 0) {
                if (firstFailedOpcode == -1) firstFailedOpcode = lastOpcode;
                Cmd& r = cmd[lastOpcode];
                r.senseKey = senseKey;
                r.senseCode = (int)ua;
                r.senseQual = (int)ub;
                const char* o = strchr(l, '(');
                const char* e = o ? strchr(o, ')') : nullptr;
                // Text between the first "(" and the next ")", cut to 44 characters. Without both
                // brackets the text stays empty.
                if (o && e) r.errorText = std::string(o + 1, e).substr(0, 44);
                // Opcode 0 is TEST UNIT READY and sense code 3A means medium not present.
                // Qualifier 1 is tray closed and 2 is tray open; these overwrite an earlier Mode
                // Sense answer.
                if (lastOpcode == 0 && ua == 0x3A) {
                    noMedium = true;
                    if (ub == 1) trayOpen = 0;
                    if (ub == 2) trayOpen = 1;
                }
            }
            return;
        }
        if (sscanf(l, "Sense Key: %x", &ua) == 1) { senseKey = (int)ua; return; }
        if (sscanf(l, "Starting to write CD/DVD at speed %d", &a) == 1) {
            speed = a == 0 ? 1 : a;
            if (strstr(l, "multi session")) closed = 0;
            else if (strstr(l, "single session")) closed = 1;
            return;
        }
        // A progress line such as "Track 01: 5 of 12 MB written" converts only the track number
        // here, so it fails the test for 2 and falls through to the progress pattern.
        if (sscanf(l, "Track %d: audio %d", &a, &b) == 2 || sscanf(l, "Track %d: data %d", &a, &b) == 2) {
            mbTotal += b;
            return;
        }
        int n = sscanf(l, "Track %d: %d of %d MB written (fifo %d", &a, &b, &c, &d);
        if (n >= 3) {
            progressLines++;
            // A finished track moves into mbDone, so mbDone + mbCurrent is the progress of the
            // whole run: after "12 of 12" and then "3 of 8" it is 12 + 3 = 15.
            if (b == c) {
                mbDone += b;
                mbCurrent = 0;
            } else {
                mbCurrent = b;
            }
            // Three conversions mean the line has no fifo figure, which is taken as a full buffer.
            fifo = n == 4 ? d : 100;
            return;
        }
        if (strstr(l, "Trying to use high speed medium on low speed writer.")) { highSpeed = true; return; }
        // -toc lines as the medium inspection reads them.
        if (line.rfind("track:", 0) == 0) {
            // Counts a line even when its track field is not a number; such a line leaves
            // lastTrackLba alone.
            tocTracks++;
            if (sscanf(l, "track: %d lba: %d", &a, &b) == 2) lastTrackLba = b;
        }
        if (line.rfind("Driver flags", 0) == 0) burnFree = strstr(l + 1, "BURNFREE") != nullptr;
    }

    // The message the server reports for a failed cdrecord run.
    std::string firstErrorText() const {
        // A failed command takes precedence over the size warning, even if its text is empty.
        if (firstFailedOpcode >= 0) return cmd[firstFailedOpcode].errorText;
        if (mayNotFit) return "may not fit";
        return "";
    }
    // One successful TEST UNIT READY anywhere in the transcript is enough.
    bool unitReady() const { return cmd[0].okCount > 0; }
};

// One drive line of "-scanbus" as the writer detection reads it: the address
// from the line's start, the display name from the quoted vendor and model
// (blanks kept), the configuration key from the same text without blanks.
struct ScanbusDrive {
    bool isDrive = false;
    std::string devArg, displayName, key;

    // The detection's CD-writer test: no "CDROM"/"CD-ROM", one of the writer words.
    bool cdWriter() const {
        // Has to come before the word search, since "CD-ROM" contains "CD-R" and "CDROM" contains
        // "CDR".
        if (displayName.find("CDROM") != std::string::npos || displayName.find("CD-ROM") != std::string::npos)
            return false;
        for (const char* w : {"CD-R", "CDR", "CR", "CW", "RW", "LTR", "MP-7", "PX-R", "PX-W", "CD-Writer"})
            if (displayName.find(w) != std::string::npos) return true;
        return false;
    }
};

// Returns isDrive false with empty strings unless the line has a drive type word, a three-part
// address and a quote. With prefix "ATA", address 1,0,0 becomes "ATA:1,0,0".
inline ScanbusDrive scanbusDrive(const std::string& line, const std::string& prefix = "") {
    ScanbusDrive d;
    if (line.find("CD-ROM") == std::string::npos && line.find("WORM") == std::string::npos) return d;
    int b, t, l;
    if (sscanf(line.c_str(), " %d,%d,%d", &b, &t, &l) != 3) return d;
    size_t q = line.find('\'');
    if (q == std::string::npos) return d;
    d.isDrive = true;
    d.devArg = (prefix.empty() ? "" : prefix + ":") + std::to_string(b) + "," + std::to_string(t) + "," +
               std::to_string(l);
    d.key = "device.";
    int quotes = 0;
    // Starts behind the vendor's opening quote and stops at the third quote after it, the end of
    // the model, so the revision is left out. 'ACME ' 'RW X1' gives the name "ACME  RW X1",
    // including the blank between the quoted parts, and the key "device.ACMERWX1".
    for (size_t i = q + 1; i < line.size() && quotes < 3; ++i) {
        char c = line[i];
        if (c == '\'') {
            ++quotes;
            continue;
        }
        d.displayName += c;
        // The cast keeps bytes above 127, which a signed char would make negative and so drop with
        // the blanks.
        if ((unsigned char)c > ' ' && c != '=') d.key += c;
    }
    return d;
}

// Expects the lines of one run, already split; the track sizes and counters would add up across
// runs.
inline CdrecordFacts cdrecordFacts(const std::vector<std::string>& lines) {
    CdrecordFacts f;
    for (const std::string& l : lines) f.feed(l);
    return f;
}

}  // namespace tooltest
