#pragma once

#include "base/Process.h"
#include "base/String.h"

struct MediumInfo;

// cdrdao run as a child whose lines are parsed as they are read: the kind of
// the first track and the write progress with the fill of cdrdao's buffer.
// cdrdao prints everything on standard error and ends its progress lines
// with a carriage return; both streams are read as one.
class Cdrdao : public Process {
public:
    // The configured cdrdao; the caller adds the command and its options.
    explicit Cdrdao(MediumInfo* info);
    Cdrdao(const String& program, MediumInfo* info);

    const char* readLine(int timeoutSeconds) override;
    void parseLine(const char* line);

    MediumInfo* mediumInfo;
    enum LineKind { otherLine = 0, writeProgress = 1 };
    int lineKind = otherLine;
    int buffer = 100;  // fill of cdrdao's own buffer in percent
    int mbWritten = 0;
    int mbTotal = 0;

private:
    bool inputClosed = false;
};
