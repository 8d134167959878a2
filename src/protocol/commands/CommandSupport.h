#pragma once

#include "base/String.h"

class Server;
struct Command;

// Helpers shared by the command handlers.

// "error in command" unless the command has between min and max arguments.
void requireArgs(const Command& command, int min, int max);
// A whole number in the given base, as strtol reads it, with nothing after
// it; false for anything else (an empty text, trailing characters, overflow).
bool parseLong(const char* text, int base, long& value);
// The byte count an upload command announces; "error in command" when it is
// not a count (nothing can be consumed then).
long announcedLength(const char* text);
// A whole decimal number (optional leading "-"); false for anything else.
bool parseNumber(const char* text, int& value);
// The path of the file `target` (checked for ".." components) in dir;
// throws "The file " + target + " does not exist on the server" when
// nothing is there.
String existingFileIn(const String& dir, const char* target);
// Keeps a command line that named no command in logDir/lineStr for diagnosis.
void saveLineStr(Server& server);
