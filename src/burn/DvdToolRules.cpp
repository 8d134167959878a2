// What the lines of growisofs, dvd+rw-format and dvd+rw-mediainfo mean
// (dvd+rw-tools 7.1, and the older forms where they differ).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "burn/DvdToolLines.h"
#include "burn/ToolRules.h"

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// --- growisofs -------------------------------------------------------------------

using GrowisofsRule = ToolRule<GrowisofsLines>;
using Ending = GrowisofsLines::Ending;

void endWrite(GrowisofsLines& g, Ending ending, const String& text)
{
    g.ending = ending;
    g.endingText = text;
}

void complaint(GrowisofsLines& g, const char* line)
{
    if (g.firstComplaint.isEmpty())
        g.firstComplaint = String(line);
}

// ":-(": growisofs gives up.
void sadLine(GrowisofsLines& g, const RuleMatch& m)
{
    complaint(g, m.line);
    if (startsWith(m.line, ":-( unable to open64(")) {
        endWrite(g, Ending::unableToOpen, String(m.line));
        return;
    }
    if (std::strstr(m.line, "aborting...") != nullptr) {
        endWrite(g, Ending::fatalLine, String(m.line));
        return;
    }
    // Today's growisofs reports a failed SCSI command as ":-[ CMD failed
    // with SK=...]: reason" and then gives up with ":-( write failed".
    if (startsWith(m.line, ":-( write failed")) {
        endWrite(g, Ending::fatalLine, g.senseLine.isEmpty() ? String(m.line) : g.senseLine);
        return;
    }
    g.lastSad = String(m.line);
}

// Debian's growisofs names itself on its fatal option errors instead of
// starting with ":-(".
void ownNameLine(GrowisofsLines& g, const RuleMatch& m)
{
    complaint(g, m.line);
    if (std::strstr(m.line, "aborting...") != nullptr)
        endWrite(g, Ending::fatalLine, String(m.line));
}

// ":-[": a SCSI command failed. The older forms "SENSE KEY=" and "LBA="
// end the write at once.
void senseLine(GrowisofsLines& g, const RuleMatch& m)
{
    if (startsWith(m.line, ":-[ SENSE KEY=") || startsWith(m.line, ":-[ LBA=")) {
        endWrite(g, Ending::fatalLine, String(m.line));
        return;
    }
    if (std::strstr(m.line, "failed with SK=") == nullptr)
        return;
    complaint(g, m.line);
    if (g.senseLine.isEmpty())
        g.senseLine = String(m.line);
}

void useZ(GrowisofsLines& g, const RuleMatch& m) { endWrite(g, Ending::fatalLine, String(m.line)); }

void reloading(GrowisofsLines& g, const RuleMatch&) { g.trayReloaded = true; }

void closing(GrowisofsLines& g, const RuleMatch&)
{
    g.closingSeen = true;
    g.lineKind = GrowisofsLines::closing;
}

// "Executing 'genisoimage -C 16,14848 -M /dev/fd/3 ...'": the disc holds b
// blocks already.
void sessionOffsets(GrowisofsLines& g, const RuleMatch& m)
{
    int a = 0, b = 0;
    if (std::sscanf(std::strstr(m.line, " -C "), " -C %d,%d", &a, &b) != 2)
        return;
    g.blocksInUse = b;
    g.lineKind = GrowisofsLines::sessionOffsets;
}

// "    1048576/4194304 (25.0%) @3.2x, remaining ..." in bytes; reading a pipe
// growisofs knows no total (0). Any other line that begins with a number is
// mkisofs's.
void numberLine(GrowisofsLines& g, const RuleMatch& m)
{
    long long done = 0, total = 0;
    if (std::sscanf(m.line, "%lld/%lld", &done, &total) == 2) {
        if (total <= 0)
            return;
        g.totalBytes = total;
        g.percent = (done / 1024 * 100) / (total / 1024 > 0 ? total / 1024 : 1);
        g.lineKind = GrowisofsLines::byteProgress;
        return;
    }
    g.mkisofs.parseLine(m.line);
    if (g.mkisofs.lineKind != MkisofsLines::otherLine)
        g.lineKind = GrowisofsLines::mkisofsLine;
}

const GrowisofsRule growisofsRules[] = {
    {RuleKind::startsWith, ":-(", 0, sadLine},
    {RuleKind::startsWith, "growisofs:", 0, ownNameLine},
    {RuleKind::startsWith, ":-[", 0, senseLine},
    {RuleKind::contains, "you most likely want to use -Z option", 0, useZ},
    {RuleKind::contains, "reloading tray", 0, reloading},
    {RuleKind::contains, "writing lead-out", 0, closing},
    {RuleKind::contains, "closing session", 0, closing},
    // A closed DVD+R ends with "closing disc" instead of "closing session".
    {RuleKind::contains, "closing disc", 0, closing},
    {RuleKind::contains, " -C ", 0, sessionOffsets},
    {RuleKind::number, "", 0, numberLine},
};

// --- dvd+rw-format ---------------------------------------------------------------

using FormatRule = ToolRule<FormatLines>;

const char formattingWord[] = "* formatting ";

// "* formatting 12.3%" once the reader has applied the backspaces of the
// redrawn line; the spinner between two percentages reads "* formatting
// 12.3|" and the like: no new value.
void formatting(FormatLines& f, const RuleMatch& m)
{
    f.began = true;
    const char* number = m.line + sizeof formattingWord - 1;
    char* rest = nullptr;
    float value = std::strtof(number, &rest);
    if (rest == number || *rest != '%')
        return;
    f.percent = value;
    f.lineKind = FormatLines::percentLine;
}

void formatFailure(FormatLines& f, const RuleMatch& m)
{
    if (f.failure.isEmpty())
        f.failure = String(m.line);
}

const FormatRule formatRules[] = {
    {RuleKind::startsWith, formattingWord, 0, formatting},
    {RuleKind::startsWith, ":-(", 0, formatFailure},
    {RuleKind::startsWith, ":-[", 0, formatFailure},
};

// --- dvd+rw-mediainfo ------------------------------------------------------------

using MediainfoRule = ToolRule<MediainfoLines>;

// Whether the line names a DVD-R of some kind: "DVD-R" not followed by the
// "OM" of a pressed DVD-ROM or the "AM" of a DVD-RAM, which nothing here
// writes on.
bool namesDvdR(const char* line)
{
    for (const char* at = std::strstr(line, "DVD-R"); at != nullptr; at = std::strstr(at + 1, "DVD-R"))
        if (at[5] != 'O' && at[5] != 'A')
            return true;
    return false;
}

// " Mounted Media:         1Ah, DVD+RW"; a DVD-R or DVD-RW reads "DVD-R
// Sequential", "DVD-RW Restricted Overwrite" and the like.
void mountedMedia(MediainfoLines& i, const RuleMatch& m)
{
    const char* kind = nullptr;
    if (std::strstr(m.line, "1Ah, DVD+RW"))
        kind = "DVD+RW";
    else if (std::strstr(m.line, "1Bh, DVD+R"))
        kind = "DVD+R";
    else if (std::strstr(m.line, "DVD-RW"))
        kind = "DVD-RW";
    else if (namesDvdR(m.line))
        kind = "DVD-R";
    if (kind != nullptr)
        i.mediumType = String(kind);
}

void discStatus(MediainfoLines& i, const RuleMatch& m) { i.blank = std::strstr(m.line, "blank") != nullptr ? 1 : 0; }

const MediainfoRule mediainfoRules[] = {
    {RuleKind::contains, "Mounted Media:", 0, mountedMedia},
    {RuleKind::contains, "Disc status:", 0, discStatus},
};

}  // namespace

void GrowisofsLines::parseLine(const char* line)
{
    lineKind = otherLine;
    ending = Ending::none;
    endingText = String();
    applyFirstRule(growisofsRules, *this, line);
}

String GrowisofsLines::failure() const
{
    if (!senseLine.isEmpty())
        return senseLine;
    if (!lastSad.isEmpty())
        return lastSad;
    return String("growisofs failed");
}

void FormatLines::parseLine(const char* line)
{
    lineKind = otherLine;
    applyFirstRule(formatRules, *this, line);
}

void MediainfoLines::parseLine(const char* line) { applyFirstRule(mediainfoRules, *this, line); }
