#pragma once

#include "base/String.h"
#include "burn/MkisofsLines.h"

// What the DVD tools' lines say, one line at a time; plain objects that
// whoever reads the tool feeds.

// growisofs: the lines that end the write, its complaints, the session
// offsets of the mkisofs it runs, its byte progress, the closing of the
// disc; the lines of that mkisofs go on to `mkisofs`.
class GrowisofsLines {
public:
    // Applies the first rule that fits the line.
    void parseLine(const char* line);

    // Whether the last line is one after which the write cannot go on.
    enum class Ending {
        none,
        unableToOpen,  // ":-( unable to open64(": the drive is busy or absent
        fatalLine,     // a line that names the failure itself: `endingText`
    };
    Ending ending = Ending::none;
    String endingText;

    // The text that names what went wrong when growisofs ends with a result
    // other than 0 without a line that ended the run: the drive's own
    // reason, else the last ":-(" line, else "growisofs failed".
    String failure() const;

    enum LineKind {
        otherLine = 0,
        sessionOffsets = 1,  // "Executing 'genisoimage -C a,b ...": `blocksInUse` is b
        byteProgress = 2,    // "done/total (P%) ...": `percent` and `totalBytes`
        closing = 3,         // "writing lead-out", "closing session", "closing disc"
        mkisofsLine = 4,     // see mkisofs.lineKind
    };
    int lineKind = otherLine;  // what the last line was
    int blocksInUse = 0;
    long long percent = 0;  // whole percent of the bytes
    long long totalBytes = 0;
    bool closingSeen = false;
    bool trayReloaded = false;  // "reloading tray": the drive read the disc anew
    // The first complaint: a ":-[ ... failed with SK=" line, a ":-(" line or
    // one that begins "growisofs:".
    String firstComplaint;
    String senseLine;  // ":-[ ... failed with SK=...": the drive's own reason
    String lastSad;    // the last ":-(" line
    MkisofsLines mkisofs;
};

// dvd+rw-format: whether the format began, its percentages, and the first
// line that says it failed (dvd+rw-format exits with 0 whatever happened).
class FormatLines {
public:
    void parseLine(const char* line);

    enum LineKind { otherLine = 0, percentLine = 1 };
    int lineKind = otherLine;
    float percent = 0;   // of the last percentage line
    bool began = false;  // "* formatting " was seen
    String failure;      // the first ":-(" or ":-[" line
};

// dvd+rw-mediainfo: the kind of the disc and whether it is blank.
class MediainfoLines {
public:
    void parseLine(const char* line);

    String mediumType;  // "DVD+RW", "DVD+R", "DVD-RW", "DVD-R"; empty: no DVD it knows
    int blank = -1;     // "Disc status": 1 blank, 0 anything else, -1 no such line
};
