#pragma once

#include <optional>

#include "base/String.h"

// What "cdrecord -scanbus" says about the drives, one line at a time: a
// drive line reads "\t1,0,0\t  100) 'VENDOR  ' 'MODEL           ' 'REV ' Removable
// CD-ROM" (a CD-ROM or WORM device); every other line is none.

// A drive's names from its quoted names "'VENDOR' 'MODEL' 'REV' ...": the
// display name is the text of the first three quoted parts with their blanks,
// the configuration key "device." and the same text without blanks and "=".
struct DriveNames {
    String displayName;
    String key;
};
DriveNames driveNamesOf(const char* quotedNames);

struct ScanbusDrive {
    String devArg;            // "b,t,l", "PREFIX:b,t,l" for a prefix
    const char* quotedNames;  // into the line: from its first "'"
};
// The drive of a drive line; nothing for any other line.
std::optional<ScanbusDrive> scanbusDriveOf(const char* line, const char* prefix);

// A CD writer by its name; a name that says CD-ROM is a reader whatever else
// it says ("CD-ROM RW" drives exist).
bool recognisedAsCdWriter(const String& name);
