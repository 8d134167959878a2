/*
 * Turns one line of a bus scan into a drive address plus a pointer to its quoted names, from which
 * a display name and configuration key are built; a separate name test tells writers from readers.
 */
#include "config/ScanbusLines.h"

#include <cstdio>
#include <cstring>

namespace {

bool contains(const String& text, const char* part) { return text.indexOf(part) >= 0; }

}  // namespace

DriveNames driveNamesOf(const char* quotedNames)
{
    // Starting past the opening quote, the third quote met closes the second name, so 'AB ' 'CD'
    // 'E' gives the key device.ABCD.
    DriveNames names;
    names.key = "device.";
    int quotes = 0;
    for (const char* p = quotedNames + 1; *p && quotes < 3; ++p) {
        if (*p == '\'') {
            ++quotes;
            continue;
        }
        names.displayName.append(*p);
        // Without the cast, bytes above 127 could count as negative and drop out of the key.
        if (static_cast<unsigned char>(*p) > ' ' && *p != '=')
            names.key.append(*p);
    }
    return names;
}

std::optional<ScanbusDrive> scanbusDriveOf(const char* line, const char* prefix)
{
    String text(line);
    if (!contains(text, "CD-ROM") && !contains(text, "WORM"))
        return std::nullopt;
    int bus, target, lun;
    if (std::sscanf(line, " %d,%d,%d", &bus, &target, &lun) != 3)
        return std::nullopt;
    const char* quote = std::strchr(line, '\'');
    if (quote == nullptr)
        return std::nullopt;
    ScanbusDrive drive;
    drive.devArg = prefix[0] == 0 ? String() : String(prefix).append(":");
    drive.devArg.append(bus).append(",").append(target).append(",").append(lun);
    // Points into the caller's line, which must outlive the result.
    drive.quotedNames = quote;
    return drive;
}

bool recognisedAsCdWriter(const String& name)
{
    // Must come first, since "CD-ROM" contains the mark "CD-R" and "CDROM" contains "CDR".
    if (contains(name, "CDROM") || contains(name, "CD-ROM"))
        return false;
    static const char* const marks[] = {"CD-R", "CDR", "CR", "CW", "RW", "LTR", "MP-7", "PX-R", "PX-W", "CD-Writer"};
    for (const char* mark : marks)
        if (contains(name, mark))
            return true;
    return false;
}
