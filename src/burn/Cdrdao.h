#pragma once

#include "base/Process.h"
#include "base/String.h"
#include "burn/CdrdaoLines.h"

struct MediumInfo;

// cdrdao run as a child, every line it prints fed to its CdrdaoLines as it
// is read. cdrdao prints everything on standard error and ends its progress
// lines with a carriage return; both streams are read as one.
class Cdrdao : public Process {
public:
    // The configured cdrdao; the caller adds the command and its options.
    Cdrdao(const String& program, MediumInfo* info);

    const char* readLine(int timeoutSeconds) override;

    // What the lines read so far say.
    CdrdaoLines lines;

private:
    bool inputClosed = false;
};
