// The simulator's lines read by the server's own parsers, so that a
// transcript test shows what the server would conclude from them.
#pragma once

#include <string>
#include <vector>

#include "burn/CdrdaoLines.h"
#include "burn/CdrecordLines.h"
#include "burn/DvdToolLines.h"
#include "burn/VerifierLines.h"
#include "burn/WriterStatus.h"
#include "config/ScanbusLines.h"

namespace tooltest {

// What the cdrecord parser found in a run's lines, and the numbers it put
// into the medium record (-1 for one it never set).
struct CdrecordFacts {
    CdrecordLines lines;
    int blocksTotal = -1, blocksCurrent = -1, blocksRemaining = -1;
    int erasable = -1, sectorSize = -1, manufacturerIndex = -2, speed = -1, closed = -1;
    int progressLines = 0;  // lines of the write progress

    bool ended(CdrecordLines::Ending ending) const { return lines.ending == ending; }
    // The message the server reports for a failed command ("" for none).
    std::string firstErrorText() const { return lines.firstErrorText().value_or(String()).str(); }
};

inline CdrecordFacts cdrecordFacts(const std::vector<std::string>& lines)
{
    MediumInfo info;
    for (std::atomic<int>* n : {&info.blocksTotal, &info.blocksCurrent, &info.blocksRemaining, &info.erasable,
                                &info.sectorSize, &info.speed, &info.closed})
        *n = -1;
    CdrecordFacts f;
    f.lines.mediumInfo = &info;
    for (const std::string& l : lines) {
        f.lines.parseLine(l.c_str());
        if (f.lines.lineKind == CdrecordLines::trackProgress)
            f.progressLines++;
    }
    f.lines.mediumInfo = nullptr;
    f.blocksTotal = info.blocksTotal;
    f.blocksCurrent = info.blocksCurrent;
    f.blocksRemaining = info.blocksRemaining;
    f.erasable = info.erasable;
    f.sectorSize = info.sectorSize;
    f.manufacturerIndex = info.manufacturerIndex;
    f.speed = info.speed;
    f.closed = info.closed;
    return f;
}

// The lines through one of the server's plain parsers.
template <class Parser>
Parser parsed(const std::vector<std::string>& lines)
{
    Parser p;
    for (const std::string& l : lines)
        p.parseLine(l.c_str());
    return p;
}

// growisofs's lines up to the one that would end the write.
inline GrowisofsLines growisofsUntilTheEnd(const std::vector<std::string>& lines)
{
    GrowisofsLines g;
    for (const std::string& l : lines) {
        g.parseLine(l.c_str());
        if (g.ending != GrowisofsLines::Ending::none)
            break;
    }
    return g;
}

}  // namespace tooltest
