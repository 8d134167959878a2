// What cdrecord's lines mean, one rule per kind of line, tried in this order.
// Each rule is written for the form wodim 1.1.11 prints as well as for the
// older cdrecord form: scanf patterns skip any run of blanks where the
// pattern has one, so "at speed  16.0" reads as 16 and "Track 01: data
// 28 MB" as 28; "contains" rules find a message behind its "wodim: " prefix.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "burn/CdrecordLines.h"
#include "burn/ToolRules.h"
#include "burn/WriterStatus.h"

namespace {

using Rule = ToolRule<CdrecordLines>;
using Ending = CdrecordLines::Ending;

// The first line that ends the run is the one reported.
void endRun(CdrecordLines& c, Ending ending)
{
    if (c.ending == Ending::none)
        c.ending = ending;
}

// commandStatus has 256 entries, so an opcode must pass this test before it may index the array.
bool validOpcode(int opcode) { return opcode >= 0 && opcode <= 255; }

void blockCounts(CdrecordLines& c, const RuleMatch& m)
{
    if (c.mediumInfo != nullptr) {
        c.mediumInfo->blocksTotal = m.values[0];
        c.mediumInfo->blocksCurrent = m.values[1];
        c.mediumInfo->blocksRemaining = m.values[2];
    }
    c.lineKind = CdrecordLines::blockCounts;
}

void firstWritableAddress(CdrecordLines& c, const RuleMatch&) { endRun(c, Ending::firstWritableAddress); }

void sessionOffset(CdrecordLines& c, const RuleMatch&) { c.sessionOffsetUnreadable = true; }

void tocHeader(CdrecordLines& c, const RuleMatch&) { c.tocUnreadable = true; }

void commandBlock(CdrecordLines& c, const RuleMatch& m)
{
    // An opcode out of range becomes -1, so that the sense and "cmd finished" lines that follow
    // are charged to no command instead of to the one before.
    c.lastOpcode = validOpcode(m.values[0]) ? m.values[0] : -1;
    if (c.lastOpcode < 0)
        return;
    CdrecordLines::CommandStatus& s = c.commandStatus[c.lastOpcode];
    // Zero now means "seen, no error so far", unlike the -1 a record starts with. okCount stays,
    // as it counts successes over the whole run: unitReady() remains true after one good TEST UNIT
    // READY even if a later one fails.
    s.senseKey = s.senseCode = s.senseQualifier = 0;
    s.errorText = "";
}

void commandFinished(CdrecordLines& c, const RuleMatch&)
{
    if (c.lastOpcode < 0)
        return;
    CdrecordLines::CommandStatus& s = c.commandStatus[c.lastOpcode];
    // Any sense lines of this command have come in since its CDB line cleared the record, so three
    // zeros mean that it went through.
    if (s.senseKey == 0 && s.senseCode == 0 && s.senseQualifier == 0)
        s.okCount++;
}

void sectorSize(CdrecordLines& c, const RuleMatch& m)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->sectorSize = m.values[0];
}

void fixatingStarts(CdrecordLines& c, const RuleMatch&)
{
    c.fixating = true;
    c.lineKind = CdrecordLines::fixationStarts;
}

void fixatingEnds(CdrecordLines& c, const RuleMatch&)
{
    c.fixated = true;
    c.lineKind = CdrecordLines::fixationEnds;
}

void erasable(CdrecordLines& c, const RuleMatch&)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->erasable = 1;
}

void notErasable(CdrecordLines& c, const RuleMatch&)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->erasable = 0;
}

// The last line before the write begins (wodim shows it at the start of its
// countdown, and again with every second of it).
void lastChance(CdrecordLines& c, const RuleMatch&)
{
    c.countdown = true;
    // The tool prints the "may not fit" line earlier and only the flag remembers it. It is tested
    // first, so a disc that is too small is reported as such even when the room for another
    // session is short too.
    if (c.mayNotFit) {
        endRun(c, Ending::mayNotFit);
        return;
    }
    MediumInfo* info = c.mediumInfo;
    // closed is 0 once startingToWrite has read "multi session". With 11249 blocks remaining the
    // run ends here; with 11250 it goes on.
    if (info != nullptr && info->closed == 0 && info->blocksRemaining <= CdrecordLines::newSessionBlocks - 1)
        endRun(c, Ending::restartWithoutMulti);
}

void manufacturerIndex(CdrecordLines& c, const RuleMatch& m)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->manufacturerIndex = m.values[0];
}

// The overburn flag must be set before the lines are read, because it is looked at only here: when
// it is set, the message leaves no trace and lastChance lets the write begin.
void mayNotFit(CdrecordLines& c, const RuleMatch&) { c.mayNotFit = !c.overburn; }

void modeSense(CdrecordLines& c, const RuleMatch& m)
{
    // The lowest bit of the third value gives the tray: 71 (hexadecimal) sets open, 70 sets
    // closed, and 0 leaves the state unknown. A state that is already known is not replaced here,
    // while senseCode may still replace it.
    if (c.trayOpen == -1 && m.values[2] > 0)
        c.trayOpen = m.values[2] & 1;
}

void reloadPrompt(CdrecordLines& c, const RuleMatch&) { endRun(c, Ending::reloadPrompt); }

void senseCode(CdrecordLines& c, const RuleMatch& m)
{
    c.senseCode = m.values[0];
    c.senseQualifier = m.values[1];
    if (c.lastOpcode < 0)
        return;
    // The first failure is kept and the last one moves along, so firstErrorText names what began
    // the trouble and lastErrorText what ended it.
    if (c.firstFailedOpcode == -1)
        c.firstFailedOpcode = c.lastOpcode;
    c.lastFailedOpcode = c.lastOpcode;
    CdrecordLines::CommandStatus& s = c.commandStatus[c.lastOpcode];
    // The key was read from a line of its own by the senseKey rule, which only stores it; this
    // line completes the record, so the key line has to come first.
    s.senseKey = c.senseKey;
    s.senseCode = c.senseCode;
    s.senseQualifier = c.senseQualifier;
    const char* open = std::strchr(m.line, '(');
    const char* close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
    // Without a closing parenthesis the text stays empty, as commandBlock left it. From "(medium
    // not present)" the 18 characters between the parentheses are taken; a longer text is cut at
    // 44.
    if (close != nullptr) {
        int n = static_cast<int>(close - open - 1);
        if (n > CdrecordLines::errorTextLength)
            n = CdrecordLines::errorTextLength;
        s.errorText = String(open + 1, n);
    }
    // Opcode 0 is TEST UNIT READY and sense code 3A means that no medium is present. Qualifier 1
    // adds that the tray is closed and 2 that it is open; with another qualifier the tray state
    // stays as it was.
    if (c.lastOpcode == 0 && c.senseCode == 0x3A) {
        c.noMedium = true;
        if (c.senseQualifier == 1)
            c.trayOpen = 0;
        else if (c.senseQualifier == 2)
            c.trayOpen = 1;
    }
}

void senseKey(CdrecordLines& c, const RuleMatch& m) { c.senseKey = m.values[0]; }

void startingToWrite(CdrecordLines& c, const RuleMatch& m)
{
    // What wodim said before about its set-up is no reason for a failure
    // of the write itself.
    c.toolError = String();
    MediumInfo* info = c.mediumInfo;
    if (info == nullptr)
        return;
    // The speed is a divisor below, so a printed 0 has to count as 1.
    int speed = m.values[0] == 0 ? 1 : m.values[0];
    info->speed = speed;
    // A line with neither phrase leaves closed as it was before.
    if (std::strstr(m.line, "multi session") != nullptr)
        info->closed = 0;
    else if (std::strstr(m.line, "single session") != nullptr)
        info->closed = 1;
    time_t now = std::time(nullptr);
    c.writeStart = now;
    // Where the current and the total blocks are equal, 11250 blocks are allowed for lead-in and
    // lead-out, otherwise 6750. At 75 blocks a second these are 150 and 90 seconds at single
    // speed.
    int lead = info->blocksCurrent == info->blocksTotal ? 11250 : 6750;
    // Current minus remaining blocks is what this run writes. With 360000 current and total, 60000
    // remaining and speed 10, (300000 + 11250) / 75 is 4150 seconds, divided by 10 gives 415, and
    // the fixed 9 make it 424 seconds from now.
    c.estimatedEnd = now + 9 + ((info->blocksCurrent - info->blocksRemaining + lead) / 75) / speed;
    int seconds = (lead / 75) / speed;
    // In the same example 150 / 10 leaves 15 seconds, which become 21 at 140 percent, or 33 at 220
    // percent when erasable is not 0.
    c.fixationSeconds = seconds * (info->erasable ? 220 : 140) / 100;
}

// The sizes are added up and never reset, so one object serves one run.
void trackSize(CdrecordLines& c, const RuleMatch& m) { c.mbTotal += m.values[1]; }

void trackProgress(CdrecordLines& c, const RuleMatch& m)
{
    c.lineKind = CdrecordLines::trackProgress;
    int written = m.values[1];
    // For a track of 28 MB, "27 of 28" leaves 27 in the current track; "28 of 28" adds 28 to the
    // finished ones and sets the current track to 0, so writtenMB does not jump back between
    // tracks.
    if (written == m.values[2]) {
        c.mbDone += written;
        c.mbCurrentTrack = 0;
    } else {
        c.mbCurrentTrack = written;
    }
    // A progress line may lack the fifo part; with only three numbers read the fifo counts as
    // full.
    c.fifo = m.count >= 4 ? m.values[3] : 100;
}

// wodim's own messages; those that only comment on the run are not errors.
void toolMessage(CdrecordLines& c, const RuleMatch& m)
{
    // Both rules that lead here ask for a prefix ending in a colon and a blank, so the first colon
    // is the prefix's and the text starts two characters on.
    const char* text = std::strchr(m.line, ':') + 2;
    static const char* const comments[] = {"fifo ",   "Warning",  "WARNING",     "Notice",
                                           "Please ", "Overview", "Some drives", "Operation not permitted. Warning"};
    // A comment returns without touching toolError, so an error noted earlier survives the
    // warnings printed after it.
    for (const char* comment : comments)
        if (std::strncmp(text, comment, std::strlen(comment)) == 0)
            return;
    String message(text);
    while (message.endsWith(" "))
        message = message.substring(0, message.length() - 1);
    // A message of nothing but blanks does not wipe out the error noted before.
    if (!message.isEmpty())
        c.toolError = message;
}

void highSpeedMedium(CdrecordLines& c, const RuleMatch&) { endRun(c, Ending::highSpeedMedium); }

// A TOC line of -toc: "track:   1 lba:         0 (        0) 00:02:00 adr: 1
// control: 4 mode: 1", the lead-out's "track:lout lba: ...".
void tocTrack(CdrecordLines& c, const RuleMatch& m)
{
    // Counted before the numbers are read: the lead-out has "lout" in place of a number, fails the
    // scan below and so adds to the count alone.
    c.tocTrackLines++;
    int track = 0, lba = 0;
    if (std::sscanf(m.line, "track: %d lba: %d", &track, &lba) != 2)
        return;
    // Each numbered track overwrites the value, which leaves the start of the last one.
    c.lastTrackStart = lba;
    const char* control = std::strstr(m.line, "control:");
    // Only the first numbered track that has the field sets it. The 8 skips "control:", and the
    // digits are read as hexadecimal.
    if (c.firstTrackControl < 0 && control != nullptr)
        c.firstTrackControl = static_cast<int>(std::strtol(control + 8, nullptr, 16));
}

void driverFlags(CdrecordLines& c, const RuleMatch& m)
{
    c.burnFree = std::strstr(m.line + 1, "BURNFREE") != nullptr ? 1 : 0;
}

void atipInfo(CdrecordLines& c, const RuleMatch&) { c.atipSeen = true; }

void sessionPair(CdrecordLines& c, const RuleMatch& m)
{
    if (c.sessionsRead)
        return;
    c.sessionsRead = true;
    c.lastSessionStart = m.values[0];
    c.nextSessionStart = m.values[1];
}

// The order matters because only the first fitting rule is applied. The messages found by
// "contains" stand before the "wodim: " and "cdrecord: " rules, which would otherwise take them as
// plain tool errors. The bare pair of numbers comes last, as it is the least specific pattern.
const Rule cdrecordRules[] = {
    {RuleKind::reads, "Blocks total: %d Blocks current: %d Blocks remaining: %d", 0, blockCounts},
    {RuleKind::contains, "Cannot read first writable address", 0, firstWritableAddress},
    {RuleKind::contains, "Cannot read session offset", 0, sessionOffset},
    {RuleKind::contains, "Cannot read TOC header", 0, tocHeader},
    {RuleKind::contains, "Cannot read TOC/PMA", 0, tocHeader},
    {RuleKind::reads, "CDB: %x", 0, commandBlock},
    {RuleKind::startsWith, "cmd finished", 0, commandFinished},
    {RuleKind::reads, "Current Secsize: %d", 0, sectorSize},
    {RuleKind::startsWith, "Fixating...", 0, fixatingStarts},
    {RuleKind::startsWith, "Fixating time:", 0, fixatingEnds},
    {RuleKind::contains, "Is erasable", 0, erasable},
    {RuleKind::contains, "Is not erasable", 0, notErasable},
    {RuleKind::contains, "Last chance to quit", 0, lastChance},
    {RuleKind::reads, "Manuf. index: %d", 0, manufacturerIndex},
    {RuleKind::contains, "may not fit on current disk", 0, mayNotFit},
    {RuleKind::reads, "Mode Sense Data %x %x %x", 0, modeSense},
    {RuleKind::contains, CdrecordLines::reloadPromptText, 0, reloadPrompt},
    {RuleKind::reads, "Sense Code: %x Qual %x", 0, senseCode},
    {RuleKind::reads, "Sense Key: %x", 0, senseKey},
    {RuleKind::reads, "Starting to write CD/DVD at speed %d", 0, startingToWrite},
    {RuleKind::reads, "Track %d: audio %d", 0, trackSize},
    {RuleKind::reads, "Track %d: data %d", 0, trackSize},
    {RuleKind::reads, "Track %d: %d of %d MB written (fifo %d", 3, trackProgress},
    {RuleKind::contains, "Trying to use high speed medium on low speed writer.", 0, highSpeedMedium},
    {RuleKind::startsWith, "wodim: ", 0, toolMessage},
    {RuleKind::startsWith, "cdrecord: ", 0, toolMessage},
    {RuleKind::startsWith, "track:", 0, tocTrack},
    {RuleKind::startsWith, "Driver flags", 0, driverFlags},
    {RuleKind::contains, "ATIP info", 0, atipInfo},
    {RuleKind::reads, "%d,%d", 0, sessionPair},
};

}  // namespace

void CdrecordLines::parseLine(const char* line)
{
    // Reset first, so that a line no rule marks counts as otherLine and does not repeat the kind
    // of the line before.
    lineKind = otherLine;
    applyFirstRule(cdrecordRules, *this, line);
}
