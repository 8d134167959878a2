// What the verifier's lines mean: it counts its progress in megabytes ("12
// MB, 3 MB/s"), names each difference on an "error:" line, and ends with a
// line of its own that says how the comparison went.
#include "burn/ToolRules.h"
#include "burn/VerifierLines.h"

namespace {

using Rule = ToolRule<VerifierLines>;

const char preparerPrefix[] = "preparer ID = ";

void progress(VerifierLines& v, const RuleMatch& m)
{
    v.mbVerified = m.values[0];
    v.lineKind = VerifierLines::progress;
}

void difference(VerifierLines& v, const RuleMatch& m)
{
    v.errors++;
    v.lastLine = String(m.line);
    v.lineKind = VerifierLines::errorLine;
}

void preparer(VerifierLines& v, const RuleMatch& m)
{
    v.preparer = String(m.line + sizeof preparerPrefix - 1);
    v.lastLine = String(m.line);
    v.lineKind = VerifierLines::preparerLine;
}

const Rule verifierRules[] = {
    {RuleKind::reads, "%d MB, %d", 0, progress},
    {RuleKind::startsWith, "error:", 0, difference},
    {RuleKind::startsWith, preparerPrefix, 0, preparer},
};

}  // namespace

void VerifierLines::parseLine(const char* line)
{
    lineKind = otherLine;
    if (!applyFirstRule(verifierRules, *this, line))
        lastLine = String(line);
}
