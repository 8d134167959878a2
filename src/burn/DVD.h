#pragma once

#include <ctime>

#include "base/JobOptions.h"
#include "base/String.h"
#include "burn/DvdToolLines.h"

class ClientChannel;
struct EngineContext;
struct WriterStatus;

// DVD writing with growisofs (which runs mkisofs itself on a session
// directory or copies an image file), formatting with dvd+rw-format,
// blanking with growisofs and the medium's kind and state from
// dvd+rw-mediainfo. Every operation works on the writer the calling thread
// holds and reports to the client as the CD operations do; the tools' own
// lines go to the client as "MKISOFS" lines.

// A single-layer DVD in 2048-byte blocks (4,700,372,992 bytes).
constexpr int dvdBlocks = 2295104;

// Formats the disc first when asked or when it is a blank rewritable one,
// then writes the session's first track (a directory or an image file);
// a drive that growisofs cannot open yet is tried three times in all.
void writeDVD(const EngineContext& engine, ClientChannel& client, int writer, const String& track, time_t jobStart);
// One growisofs run of the write.
void runGrowisofs(const EngineContext& engine, ClientChannel& client, int writer, const String& track, time_t jobStart);
// dvd+rw-format, with -force to format a disc that is formatted already.
void formatDVD(const EngineContext& engine, ClientChannel& client, int writer, bool force);
// Blanks a DVD-RW or DVD+RW: "all" overwrites the whole disc with zeros,
// any other mode writes an empty file system.
void blankDVD(const EngineContext& engine, ClientChannel& client, int writer, const char* mode);
// mediumType and blank of the disc in `writer` from dvd+rw-mediainfo. In
// simulation mode without such a program the medium option is taken as the
// medium found. True when the disc is a DVD.
bool inspectDVD(const EngineContext& engine, ClientChannel& client, const JobOptions& options, int writer);

// What growisofs's lines mean for the write (GrowisofsLines): progress for
// the client and the writer's slot, the fixation, and the lines that end
// the run (thrown as Exceptions).
class GrowisofsProgress {
public:
    GrowisofsProgress(ClientChannel& client, WriterStatus& slot, const String& device, bool& reloadBeforeVerify);

    // Throws for a line that ends the write.
    void line(const char* text);
    // The text that names what went wrong when growisofs ends with a result
    // other than 0 without a line that ended the run.
    String failure() const { return lines.failure(); }

    int timeoutSeconds = 120;  // 300 once the disc is being closed
    bool fixating = false;
    GrowisofsLines lines;

private:
    void reportMkisofsLine();

    ClientChannel& client;
    WriterStatus& slot;
    String device;
    bool& reloadBeforeVerify;
    double firstPercent = 0;
};

// What dvd+rw-format's lines mean for the format (FormatLines): the
// percentages for the client and the writer's slot, and the line that says
// it failed.
class FormatProgress {
public:
    FormatProgress(ClientChannel& client, WriterStatus& slot);

    void line(const char* text);
    // Once dvd+rw-format has ended: its first ":-(" or ":-[" line, or empty
    // for a disc formatted. A drive that formats at once leaves the tool no
    // time for a percentage ("* formatting ." alone, or "0.0%"), so a format
    // that began and ended without a failure is reported at 100 % here.
    String finish();

    FormatLines lines;

private:
    ClientChannel& client;
    WriterStatus& slot;
    double lastPercent = -1;
};
