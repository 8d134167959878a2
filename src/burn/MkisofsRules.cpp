// What mkisofs's lines mean. Its percentages read " 12.34% done, estimate
// finish ..." (a number and a point); the line of the end reads "14834
// extents written (28 MB)"; -print-size and the size lines read as a number
// and a blank.
#include <cstdlib>
#include <cstring>

#include "burn/MkisofsLines.h"
#include "burn/ToolRules.h"

namespace {

using Rule = ToolRule<MkisofsLines>;

const char totalExtents[] = "Total extents scheduled to be written = ";

void scheduled(MkisofsLines& m, const RuleMatch& r) { m.imageSectors = std::atol(r.line + sizeof totalExtents - 1); }

void numberLine(MkisofsLines& m, const RuleMatch& r)
{
    char* rest = nullptr;
    m.number = std::strtol(r.line, &rest, 10);
    if (std::strncmp(rest, " extents written", 16) == 0) {
        m.lineKind = MkisofsLines::extentsWritten;
        m.extentsDone = m.number;
    } else if (*rest == ' ') {
        m.lineKind = MkisofsLines::sizeLine;
    } else if (*rest == '.') {
        m.lineKind = MkisofsLines::percentLine;
        m.percent = std::strtod(r.line, nullptr);
    }
}

const Rule mkisofsRules[] = {
    {RuleKind::startsWith, totalExtents, 0, scheduled},
    {RuleKind::number, "", 0, numberLine},
};

}  // namespace

void MkisofsLines::parseLine(const char* line)
{
    lineKind = otherLine;
    applyFirstRule(mkisofsRules, *this, line);
}
