/*
 * Turns a job's options, the settings and the writer's state into the words mkisofs is started
 * with. mkisofsInputsFromConfig fills in the job and the settings only; the caller adds the
 * writer's side before buildMkisofsArgList, or the list has no -o, -C or -M. Building the list
 * still looks at the disk, for the boot image's size and the default directory.
 */
#include "burn/MkisofsArgs.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "burn/CdrecordArgs.h"
#include "config/Config.h"

namespace {

String cut(const String& text, size_t limit)
{
    if (text.length() <= static_cast<int>(limit))
        return text;
    return String(text.c_str(), static_cast<int>(limit));
}

// Floppy images boot as floppies; big images as hard disks; anything else,
// also an image that cannot be examined, without emulation.
const char* bootEmulation(const String& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "-no-emul-boot";
    // The three exact sizes are floppies of 1200, 1440 and 2880 KB; null adds no option, because
    // mkisofs emulates a floppy by default. 10485760 bytes are 10 MB, and an image of just that
    // size already counts as a hard disk.
    switch (st.st_size) {
        case 1228800:
        case 1474560:
        case 2949120:
            return nullptr;
        default:
            return st.st_size >= 10485760 ? "-hard-disk-boot" : "-no-emul-boot";
    }
}

String localTime(time_t t, const char* format)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return String(text);
}

}  // namespace

String preparerText(const String& writeProtectionKey)
{
    String text;
    // The key goes first, so the cut to 128 shortens the product name before it. Without a key the
    // prefix is missing too, and isMediumOK finds no user ID.
    if (writeProtectionKey.length() > 0)
        text.append("Key: ").append(writeProtectionKey).append(", ");
    text.append("DORizuver").append(" Pro").append(" ").append("2.6.6");
    return cut(text, 128);
}

std::vector<String> buildMkisofsArgList(const MkisofsInputs& in)
{
    std::vector<String> args;
    const JobOptions& o = in.options;
    // True for "CD-R" and "CD-RW", false for every DVD kind and for an empty type.
    bool cdr = in.mediumType.startsWith("CD-R");
    appendWords(args, in.extraArgs);
    if (!in.inputCharset.isEmpty()) {
        args.emplace_back("-input-charset");
        args.push_back(in.inputCharset);
    }
    if (o.bootImage.length() > 0) {
        args.emplace_back("-eltorito-boot");
        args.push_back(o.bootImage);
        String path = in.sessionDir;
        path.append("/").append(o.bootImage);
        if (const char* emulation = bootEmulation(path))
            args.emplace_back(emulation);
    }
    if (o.HFS)
        args.emplace_back("-hfs");
    if (o.joliet)
        args.emplace_back("-joliet");
    args.emplace_back("-follow-links");
    args.emplace_back("-full-iso9660-filenames");
    if (o.rockRidge)
        args.emplace_back("-rational-rock");
    args.emplace_back("-verbose");
    args.emplace_back("-gui");
    if (in.holdsWriter && !in.onTheFly && cdr) {
        args.emplace_back("-o");
        args.push_back(in.imageFile);
    }
    String volume = o.volumeID.length() > 0 ? o.volumeID : localTime(in.now, "%Y-%m-%d %H:%M");
    // HFS uses the colon as its path separator, so a name cannot contain one: a time of "12:30"
    // becomes "12_30".
    if (o.HFS) {
        std::string v = volume.str();
        for (char& ch : v)
            if (ch == ':')
                ch = '_';
        volume = String(v);
    }
    args.emplace_back("-volid");
    // ISO 9660 gives the volume identifier 32 characters, and the publisher and preparer 128 each.
    args.push_back(cut(volume, 32));
    args.emplace_back("-p");
    args.push_back(preparerText(o.writeProtectionKey));
    String publisher = localTime(in.jobStart, "%Y%m%d %H:%M:%S");
    publisher.append(", User: ").append(in.userName).append(", Org: ").append(in.organization);
    args.emplace_back("-P");
    args.push_back(cut(publisher, 128));
    // A next start below 1 means there is no earlier session to add to. Starts of 0 and 12345 give
    // "-C 0,12345".
    if (in.holdsWriter && in.nextSessionStart >= 1 && cdr) {
        char pair[48];
        std::snprintf(pair, sizeof pair, "%ld,%ld", in.lastSessionStart, in.nextSessionStart);
        args.emplace_back("-C");
        args.emplace_back(pair);
        // -M takes over the directory tree of the earlier session; without it the new session
        // shows only its own files.
        if (!o.blankTOC && !o.hideContents) {
            args.emplace_back("-M");
            args.push_back(in.deviceName);
        }
    }
    std::string dir = in.defaultFilesDir.str();
    // Strips trailing slashes but keeps a lone "/", so "/data//" becomes "/data".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    struct stat st;
    // A missing directory is left out, as mkisofs would fail on a path that does not exist.
    if (!dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        args.emplace_back(dir);
    // Relative to the directory mkisofs is started in.
    args.emplace_back(".");
    return args;
}

MkisofsInputs mkisofsInputsFromConfig(const Config& c, const JobOptions& options, const String& sessionDir,
                                      const String& userName, time_t jobStart)
{
    MkisofsInputs in;
    in.options = options;
    in.extraArgs = c.active().mkisofsArgs;
    // The connection decodes names to UTF-8 only for a mkisofs that reads
    // UTF-8, else to Latin-1; left to its locale, genisoimage refuses a
    // Latin-1 name ("Incorrectly encoded string").
    in.inputCharset = c.mkisofsWithUTF8 ? "UTF-8" : "iso8859-1";
    in.defaultFilesDir = c.active().defaultFilesDir;
    in.sessionDir = sessionDir;
    in.userName = userName;
    in.organization = c.organization;
    in.jobStart = jobStart;
    in.now = ::time(nullptr);
    in.onTheFly = c.imageOnTheFly;
    return in;
}
