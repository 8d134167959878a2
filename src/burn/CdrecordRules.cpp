// What cdrecord's lines mean, one rule per kind of line, tried in this order.
// Each rule is written for the form wodim 1.1.11 prints as well as for the
// older cdrecord form: scanf patterns skip any run of blanks where the
// pattern has one, so "at speed  16.0" reads as 16 and "Track 01: data
// 28 MB" as 28; "contains" rules find a message behind its "wodim: " prefix.
#include <cstring>
#include <ctime>

#include "base/Exception.h"
#include "burn/Cdrecord.h"
#include "burn/ToolRules.h"
#include "burn/WriterStatus.h"

namespace {

using Rule = ToolRule<Cdrecord>;

bool validOpcode(int opcode)
{
    return opcode >= 0 && opcode <= 255;
}

void blockCounts(Cdrecord& c, const RuleMatch& m)
{
    if (c.mediumInfo != nullptr) {
        c.mediumInfo->blocksTotal = m.values[0];
        c.mediumInfo->blocksCurrent = m.values[1];
        c.mediumInfo->blocksRemaining = m.values[2];
    }
    c.lineKind = Cdrecord::blockCounts;
}

void firstWritableAddress(Cdrecord&, const RuleMatch&)
{
    throw Exception("can't read first writable address");
}

void sessionOffset(Cdrecord& c, const RuleMatch&) { c.sessionOffsetUnreadable = true; }

void tocHeader(Cdrecord& c, const RuleMatch&) { c.tocUnreadable = true; }

void commandBlock(Cdrecord& c, const RuleMatch& m)
{
    c.lastOpcode = validOpcode(m.values[0]) ? m.values[0] : -1;
    if (c.lastOpcode < 0)
        return;
    Cdrecord::CommandStatus& s = c.commandStatus[c.lastOpcode];
    s.senseKey = s.senseCode = s.senseQualifier = 0;
    s.errorText = "";
}

void commandFinished(Cdrecord& c, const RuleMatch&)
{
    if (c.lastOpcode < 0)
        return;
    Cdrecord::CommandStatus& s = c.commandStatus[c.lastOpcode];
    if (s.senseKey == 0 && s.senseCode == 0 && s.senseQualifier == 0)
        s.okCount++;
}

void sectorSize(Cdrecord& c, const RuleMatch& m)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->sectorSize = m.values[0];
}

void fixatingStarts(Cdrecord& c, const RuleMatch&) { c.fixating = true; }

void erasable(Cdrecord& c, const RuleMatch&)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->erasable = 1;
}

void notErasable(Cdrecord& c, const RuleMatch&)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->erasable = 0;
}

// The last line before the write begins (wodim shows it at the start of its
// countdown, and again with every second of it).
void lastChance(Cdrecord& c, const RuleMatch&)
{
    if (c.mayNotFit) {
        c.stop();
        throw Exception("may not fit");
    }
    MediumInfo* info = c.mediumInfo;
    if (info != nullptr && info->closed == 0 && info->blocksRemaining <= Cdrecord::newSessionBlocks - 1) {
        c.stop();
        throw Exception("restartWithoutMulti");
    }
}

void manufacturerIndex(Cdrecord& c, const RuleMatch& m)
{
    if (c.mediumInfo != nullptr)
        c.mediumInfo->manufacturerIndex = m.values[0];
}

void mayNotFit(Cdrecord& c, const RuleMatch&) { c.mayNotFit = !c.overburn; }

void modeSense(Cdrecord& c, const RuleMatch& m)
{
    if (c.trayOpen == -1 && m.values[2] > 0)
        c.trayOpen = m.values[2] & 1;
}

void reloadPrompt(Cdrecord&, const RuleMatch&)
{
    throw Exception("Hardware error. Try again!");
}

void senseCode(Cdrecord& c, const RuleMatch& m)
{
    c.senseCode = m.values[0];
    c.senseQualifier = m.values[1];
    if (c.lastOpcode < 0)
        return;
    if (c.firstFailedOpcode == -1)
        c.firstFailedOpcode = c.lastOpcode;
    c.lastFailedOpcode = c.lastOpcode;
    Cdrecord::CommandStatus& s = c.commandStatus[c.lastOpcode];
    s.senseKey = c.senseKey;
    s.senseCode = c.senseCode;
    s.senseQualifier = c.senseQualifier;
    const char* open = std::strchr(m.line, '(');
    const char* close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
    if (close != nullptr) {
        int n = static_cast<int>(close - open - 1);
        if (n > Cdrecord::errorTextLength)
            n = Cdrecord::errorTextLength;
        s.errorText = String(open + 1, n);
    }
    if (c.lastOpcode == 0 && c.senseCode == 0x3A) {
        c.noMedium = true;
        if (c.senseQualifier == 1)
            c.trayOpen = 0;
        else if (c.senseQualifier == 2)
            c.trayOpen = 1;
    }
}

void senseKey(Cdrecord& c, const RuleMatch& m) { c.senseKey = m.values[0]; }

void startingToWrite(Cdrecord& c, const RuleMatch& m)
{
    // What wodim said before about its set-up is no reason for a failure
    // of the write itself.
    c.toolError = String();
    MediumInfo* info = c.mediumInfo;
    if (info == nullptr)
        return;
    int speed = m.values[0] == 0 ? 1 : m.values[0];
    info->speed = speed;
    if (std::strstr(m.line, "multi session") != nullptr)
        info->closed = 0;
    else if (std::strstr(m.line, "single session") != nullptr)
        info->closed = 1;
    time_t now = std::time(nullptr);
    c.writeStart = now;
    int lead = info->blocksCurrent == info->blocksTotal ? 11250 : 6750;
    c.estimatedEnd = now + 9 + ((info->blocksCurrent - info->blocksRemaining + lead) / 75) / speed;
    int seconds = (lead / 75) / speed;
    c.fixationSeconds = seconds * (info->erasable ? 220 : 140) / 100;
}

void trackSize(Cdrecord& c, const RuleMatch& m) { c.mbTotal += m.values[1]; }

void trackProgress(Cdrecord& c, const RuleMatch& m)
{
    c.lineKind = Cdrecord::trackProgress;
    int written = m.values[1];
    if (written == m.values[2]) {
        c.mbDone += written;
        c.mbCurrentTrack = 0;
    } else {
        c.mbCurrentTrack = written;
    }
    c.fifo = m.count >= 4 ? m.values[3] : 100;
}

// wodim's own messages; those that only comment on the run are not errors.
void toolMessage(Cdrecord& c, const RuleMatch& m)
{
    const char* text = std::strchr(m.line, ':') + 2;
    static const char* const comments[] = {"fifo ",   "Warning", "WARNING",     "Notice",
                                           "Please ", "Overview", "Some drives", "Operation not permitted. Warning"};
    for (const char* comment : comments)
        if (std::strncmp(text, comment, std::strlen(comment)) == 0)
            return;
    String message(text);
    while (message.endsWith(" "))
        message = message.substring(0, message.length() - 1);
    if (!message.isEmpty())
        c.toolError = message;
}

void highSpeedMedium(Cdrecord&, const RuleMatch&)
{
    throw Exception("Trying to use high speed medium on low speed writer.");
}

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
    {RuleKind::contains, "Is erasable", 0, erasable},
    {RuleKind::contains, "Is not erasable", 0, notErasable},
    {RuleKind::contains, "Last chance to quit", 0, lastChance},
    {RuleKind::reads, "Manuf. index: %d", 0, manufacturerIndex},
    {RuleKind::contains, "may not fit on current disk", 0, mayNotFit},
    {RuleKind::reads, "Mode Sense Data %x %x %x", 0, modeSense},
    {RuleKind::contains, "Re-load disk and hit <CR>", 0, reloadPrompt},
    {RuleKind::reads, "Sense Code: %x Qual %x", 0, senseCode},
    {RuleKind::reads, "Sense Key: %x", 0, senseKey},
    {RuleKind::reads, "Starting to write CD/DVD at speed %d", 0, startingToWrite},
    {RuleKind::reads, "Track %d: audio %d", 0, trackSize},
    {RuleKind::reads, "Track %d: data %d", 0, trackSize},
    {RuleKind::reads, "Track %d: %d of %d MB written (fifo %d", 3, trackProgress},
    {RuleKind::contains, "Trying to use high speed medium on low speed writer.", 0, highSpeedMedium},
    {RuleKind::startsWith, "wodim: ", 0, toolMessage},
    {RuleKind::startsWith, "cdrecord: ", 0, toolMessage},
};

}  // namespace

void Cdrecord::parseLine(const char* line)
{
    lineKind = otherLine;
    applyFirstRule(cdrecordRules, *this, line);
}
