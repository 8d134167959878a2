#pragma once

#include "base/String.h"
#include "burn/MkisofsLines.h"

class ClientChannel;
class Process;
struct MkisofsInputs;

// What mkisofs tells about the image it builds (MkisofsLines), for the
// client: every line goes to it as an "MKISOFS" line; the size, the written
// extents and the percentage are kept and the percentage and KByte counts
// are sent as hints.
class MkisofsProgress {
public:
    // onlyPercent: the image goes to the client and only the percentage is
    // of interest (the size rules would read the image's own numbers).
    MkisofsProgress(ClientChannel& client, bool onlyPercent);

    void line(const char* text);

    long imageSectors = -1;   // "Total extents scheduled to be written = N"
    long imageKBWritten = 0;  // 2 x "N extents written"
    int percentDone = 0;
    MkisofsLines lines;

private:
    ClientChannel& client;
    bool onlyPercent;
};
