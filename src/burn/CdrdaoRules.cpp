// What cdrdao's lines mean. cdrdao 1.2.4 with a drive that reports its own
// buffer prints "Wrote N of M MB (Buffers P% W%)." (P: cdrdao's buffer, W:
// the drive's); without that report, and in older versions, it prints
// "Wrote N of M MB (Buffer P%).". Both are read, the longer form first.
#include "burn/Cdrdao.h"
#include "burn/ToolRules.h"
#include "burn/WriterStatus.h"

namespace {

using Rule = ToolRule<Cdrdao>;

void trackKind(Cdrdao& c, const RuleMatch& m)
{
    if (m.values[0] == 1 && c.mediumInfo != nullptr)
        c.mediumInfo->dataTrack = 1;
}

void writeProgress(Cdrdao& c, const RuleMatch& m)
{
    c.mbWritten = m.values[0];
    c.mbTotal = m.values[1];
    c.buffer = m.count >= 3 ? m.values[2] : 100;
    c.lineKind = Cdrdao::writeProgress;
}

const Rule cdrdaoRules[] = {
    {RuleKind::reads, "%d DATA %d", 0, trackKind},
    {RuleKind::reads, "Wrote %d of %d MB (Buffers %d", 3, writeProgress},
    {RuleKind::reads, "Wrote %d of %d MB (Buffer %d", 2, writeProgress},
};

}  // namespace

void Cdrdao::parseLine(const char* line)
{
    lineKind = otherLine;
    applyFirstRule(cdrdaoRules, *this, line);
}
