#pragma once

#include "base/String.h"

struct MediumInfo;

// What cdrdao's lines say, one line at a time: the kind of the first track,
// the write progress with the fill of cdrdao's buffer, and its first ERROR
// line. A plain object: whoever reads the tool feeds it.
class CdrdaoLines {
public:
    explicit CdrdaoLines(MediumInfo* info = nullptr) : mediumInfo(info) {}

    // Applies the first rule that fits the line.
    void parseLine(const char* line);

    MediumInfo* mediumInfo;
    enum LineKind { otherLine = 0, writeProgress = 1 };
    int lineKind = otherLine;  // what the last line was
    int buffer = 100;          // fill of cdrdao's own buffer in percent
    int mbWritten = 0;
    int mbTotal = 0;
    String error;  // the text of the first "ERROR: " line
};
