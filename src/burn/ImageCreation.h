#pragma once

#include <ctime>

#include "base/String.h"

class ClientChannel;
struct EngineContext;

// The sectors of an image that is streamed to a client, one at a time. A
// sector that starts with the marker of a file the client holds itself
// ("///... N name *", written by putDummy) is announced instead of sent, and
// so are the sectors of that file that follow it.
class ImageSectorFilter {
public:
    static constexpr int sectorSize = 2048;

    enum class Kind { data, marker, suppressed };
    struct Verdict {
        Kind kind = Kind::data;
        long fileBytes = 0;  // marker: the file's size
        String name;         // marker: the name as the client sent it
    };

    Verdict next(const char* sector);

    // Reads a marker sector; false for any other sector.
    static bool readMarker(const char* sector, long& bytes, String& name);

private:
    long toSkip = 0;
};

// The createImage command: mkisofs writes the session's image to its output,
// which goes to the client as status 701 lines each followed by one raw
// sector; files the client holds come as status 702 lines. Throws the texts
// of a failed run ("mkisofs timeout", "can't make CD-image", the transfer
// limit, "Unexpected end of outStream").
void createISOImage(const EngineContext& engine, ClientChannel& client, const String& sessionDir, time_t jobStart);
