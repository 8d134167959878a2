#pragma once

#include "base/String.h"

class ClientChannel;
struct EngineContext;

// The blank command: waits for a writer that suits the job's medium and
// speed and for a disc in it, blanks it ("all", "fast" or "session", else
// cdrecord's own help) and reads its TOC again. Throws the tool's message.
void blankDisc(const EngineContext& engine, ClientChannel& client, const String& arguments);
// The blank mode an argument text asks for: "all", "fast", "session" or
// "help" (the first of these words found in it, in this order).
const char* blankModeOf(const String& arguments);

// The burnCopy command: reserves a reading drive for the master and a
// writer, and writes the copies option's number of copies of the master
// (cdrdao when the "cdrdao" setting is on, else cdrecord reading the
// reader's block device), each verified when asked and ejected when done.
// The reader's tray is opened before the first copy and after the last.
void copyDisc(const EngineContext& engine, ClientChannel& client);

// Blanks the disc in `writer`, which the calling thread holds: a DVD-RW or
// DVD+RW medium option goes to growisofs, everything else to cdrecord.
void blankMedium(const EngineContext& engine, ClientChannel& client, int writer, const char* mode);
// The cdrecord form, with its estimated progress.
void runCdrecordBlank(const EngineContext& engine, ClientChannel& client, int writer, const char* mode);

// cdrecord says nothing while it blanks: the percentage shown is the time
// elapsed against the time such a blank usually takes (with a fifth more for
// slow drives), and stays below 100 until cdrecord is done.
double estimatedBlankPercent(const char* mode, int speed, int blocksTotal, long elapsedSeconds);
