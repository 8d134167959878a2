// What cdrdao's lines mean. cdrdao 1.2.4 with a drive that reports its own
// buffer prints "Wrote N of M MB (Buffers P% W%)." (P: cdrdao's buffer, W:
// the drive's); without that report, and in older versions, it prints
// "Wrote N of M MB (Buffer P%).". Both are read, the longer form first.
#include "burn/CdrdaoLines.h"
#include "burn/ToolRules.h"
#include "burn/WriterStatus.h"

namespace {

using Rule = ToolRule<CdrdaoLines>;

void trackKind(CdrdaoLines& c, const RuleMatch& m)
{
    if (m.values[0] == 1 && c.mediumInfo != nullptr)
        c.mediumInfo->dataTrack = 1;
}

void writeProgress(CdrdaoLines& c, const RuleMatch& m)
{
    c.mbWritten = m.values[0];
    c.mbTotal = m.values[1];
    c.buffer = m.count >= 3 ? m.values[2] : 100;
    c.lineKind = CdrdaoLines::writeProgress;
}

// cdrdao names what went wrong on its ERROR lines; the first one is the
// reason.
void errorLine(CdrdaoLines& c, const RuleMatch& m)
{
    if (c.error.isEmpty())
        c.error = String(m.line + 7);
}

const Rule cdrdaoRules[] = {
    {RuleKind::reads, "%d DATA %d", 0, trackKind},
    {RuleKind::reads, "Wrote %d of %d MB (Buffers %d", 3, writeProgress},
    {RuleKind::reads, "Wrote %d of %d MB (Buffer %d", 2, writeProgress},
    {RuleKind::startsWith, "ERROR: ", 0, errorLine},
};

}  // namespace

void CdrdaoLines::parseLine(const char* line)
{
    lineKind = otherLine;
    applyFirstRule(cdrdaoRules, *this, line);
}
