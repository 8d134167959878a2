// Which drives the machine has. The drives are never configured by hand:
// every reload asks cdrecord for them and keeps each drive's speed limits in
// "device." items of its own, which the editor shows and the file keeps.
//
// Two ways lead to the drives. The classic one is "cdrecord -scanbus" (and,
// for IDE drives under ide-cd, "dev=ATAPI -scanbus"). Today's wodim scans
// the SCSI generic nodes (/dev/sg*) and /dev/hd*, so on a machine without
// the sg driver the scan fails although a drive is attached; then every
// /dev/sr* (and /dev/scd*) block device is asked directly with
// "dev=PATH -inq", and a drive found so is addressed by that path. A drive
// the scan found keeps its bus address as its name, but once the reload has
// checked its block device the tools are given that path instead
// (WriterRecord::toolDevice).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Process.h"
#include "config/Config.h"
#include "config/ScanbusLines.h"
#include "config/WriterDetection.h"

namespace {

constexpr int probedDevices = 20;  // /dev/sr0 ... /dev/sr19, the same for /dev/scd

bool contains(const String& text, const char* part) { return text.indexOf(part) >= 0; }

// The text between the first and the last "'" of a line, trailing blanks
// removed; empty when there are fewer than two quotes.
String quotedText(const char* line)
{
    const char* first = std::strchr(line, '\'');
    const char* last = std::strrchr(line, '\'');
    if (first == nullptr || last == first)
        return String();
    const char* end = last;
    while (end > first + 1 && end[-1] == ' ')
        --end;
    return String(first + 1, static_cast<int>(end - first - 1));
}

// The ide-cd lines of "VERodurOdad -listIDEDevices": their device paths.
std::vector<String> ideCdDevices(const String& rootGate)
{
    std::vector<String> devices;
    Process gate(rootGate);
    gate.addArg(String("-listIDEDevices"));
    gate.start(nullptr, false);
    while (const char* line = gate.readLine(0)) {
        logWrite(logTracing, line);
        std::vector<String> words = splitWords(line);
        if (words.size() < 3 || !words[1].equals("cdrom") || !words[2].startsWith("ide-cd"))
            continue;
        String joined;
        for (const String& w : words)
            joined.append(joined.isEmpty() ? "" : " ").append(w);
        logWrite(logCommands, joined);
        devices.push_back(stripTrailingSlashes(words[0]));
    }
    gate.getResult();
    return devices;
}

// Block devices worth asking when the bus scan found nothing: the /dev/sr*
// that exist, then the /dev/scd* that are not one of those under another
// name. In simulation mode the simulated drives have no device files on this
// machine, so the simulator is asked for every /dev/sr* name.
std::vector<String> blockDeviceCandidates(bool simulation)
{
    std::vector<String> paths;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const char* stem : {"/dev/sr", "/dev/scd"}) {
        if (simulation && std::strcmp(stem, "/dev/scd") == 0)
            break;
        for (int n = 0; n < probedDevices; ++n) {
            String path = String(stem).append(n);
            struct stat st;
            if (simulation) {
                paths.push_back(path);
                continue;
            }
            if (::stat(path.c_str(), &st) != 0)
                continue;
            // A block device is known by its device number, anything else
            // (a test's stand-in file) by its inode.
            std::pair<dev_t, ino_t> id =
                S_ISBLK(st.st_mode) ? std::make_pair(st.st_rdev, ino_t(0)) : std::make_pair(st.st_dev, st.st_ino);
            bool known = false;
            for (const auto& s : seen)
                known = known || s == id;
            if (known)
                continue;
            seen.push_back(id);
            paths.push_back(path);
        }
    }
    return paths;
}

}  // namespace

void WriterDetection::detectWriters()
{
    c.cdReaderFound = false;
    c.writerCount = 0;
    for (WriterRecord& w : c.writers) {
        w.rawDevice = "";
        w.rawDeviceChecked = false;
    }
    c.maxSpeed = 1;
    String advice;

    const String& rootGate = c.active().rootGatePath;
    std::vector<String> ideDrives = ideCdDevices(rootGate);
    for (const String& device : ideDrives) {
        int slash = device.lastIndexOf("/");
        String name = slash >= 0 ? device.substring(slash + 1) : device;
        advice.append(advice.isEmpty() ? "" : " ").append(name).append("=ide-scsi");
    }

    const String& cdrecord = c.getToolPath("cdrecord");
    bool scanbusFailed;
    {
        Process scan(cdrecord);
        scan.addArg(String("-scanbus"));
        scan.start(nullptr, false);
        parseScanbus(scan, "");
        scanbusFailed = scan.getResult() != 0;
    }
    logWrite(
        logConnections,
        String("cdrecord -scanbus: ").append(c.writerCount).append(" drives").append(scanbusFailed ? ", failed" : ""));

    if (!ideDrives.empty()) {
        scanbusFailed = false;
        int firstAtapi = c.writerCount;
        {
            Process scan(cdrecord);
            scan.addArg(String("dev=ATAPI"));
            scan.addArg(String("-scanbus"));
            scan.start(nullptr, false);
            parseScanbus(scan, "ATAPI");
            scan.getResult();
        }
        if (c.active().atapiRawDeviceSupport) {
            int i = firstAtapi;
            for (const String& device : ideCdDevices(rootGate)) {
                if (i >= c.writerCount)
                    break;
                c.writers[i].devArg = device;
                c.writers[i].rawDevice = device;
                logWrite(logCommands, String("ATAPI").append(": ").append(device));
                ++i;
            }
        }
    } else if (c.writerCount == 0) {
        // (A scan that failed after listing drives stays a failure: asking
        // the block devices would list the same drives twice.)
        logWrite(logConnections, "cdrecord -scanbus found no drive; asking the block devices with -inq");
        if (probeBlockDevices() > 0)
            scanbusFailed = false;
    }

    // Readers first, then the c.writers, each kind by falling CD-R speed.
    for (int i = 0; i < c.writerCount; ++i)
        for (int j = i + 1; j < c.writerCount; ++j) {
            bool iReader = c.writers[i].isReader();
            bool jReader = c.writers[j].isReader();
            if ((!iReader && jReader) ||
                (iReader == jReader && c.writers[i].maxSpeeds[CD_R] < c.writers[j].maxSpeeds[CD_R]))
                std::swap(c.writers[i], c.writers[j]);
        }
    logWrite(logConnections, String("c.writers = ").append(c.writerCount));

    if (scanbusFailed || c.writerCount == 0) {
        String help = advice.isEmpty() ? String("Install a CD- or DVD-writer or try the ")
                                             .append("<a href=\"/config/general.html\">")
                                             .append("simulation mode</h3></a>!")
                                       : String("Add \"").append(advice).append("\" to your kernel boot parameters!");
        throw Exception(scanbusFailed ? "Error running \"cdrecord -scanbus\"" : "Cannot autodetect a writer.")
            .withDetail(help);
    }

    String spool = stripTrailingSlashes(c.active().spoolDir);
    for (int i = 0; i < c.writerCount; ++i) {
        WriterRecord& w = c.writers[i];
        if (w.rawDevice.isEmpty())
            throw Exception(String("Cannot find writer ").append(w.devArg));
        w.imageFile = String(spool).append("/").append("cdimage").append(i).append(".iso");
        logWrite(logConnections,
                 String("writer = ").append(w.devArg).append(", writerRawDevice = ").append(w.rawDevice));
    }
}

void WriterDetection::parseScanbus(Process& process, const char* prefix)
{
    bool plain = prefix[0] == 0;
    int count = 0;
    while (const char* line = process.readLine(0)) {
        String text(line);
        if (text.startsWith("devname: ") && contains(text, "ATA") && plain)
            break;
        if (!contains(text, "CD-ROM") && !contains(text, "WORM"))
            continue;
        logWrite(logCommands, text);
        std::optional<ScanbusDrive> drive = scanbusDriveOf(line, prefix);
        if (!drive)
            continue;
        // The block device follows the drive's place among the drives this
        // scan added.
        if (addDrive(drive->devArg, drive->quotedNames, rawDeviceFor(prefix, count)))
            ++count;
    }
    // The rest of the output (a scan that stopped early) is not needed.
    while (process.readLine(0) != nullptr) {
    }
}

// Adds one drive from its quoted names ("'VENDOR' 'MODEL' 'REV' ...", as
// "-scanbus" prints them): its key, speed items and record. False when the
// drive is not added (known already through SCSI emulation, or no room).
bool WriterDetection::addDrive(const String& devArg, const char* quotedNames, const String& rawDevice)
{
    DriveNames names = driveNamesOf(quotedNames);
    const String& name = names.displayName;
    const String& key = names.key;
    logWrite(logTracing, key);

    String deviceKey;
    for (int n = 1;;) {
        String candidate = String(key).append("-").append(n);
        bool taken = false;
        for (int i = 0; i < c.writerCount && !taken; ++i) {
            if (!c.writers[i].deviceKey.equals(candidate))
                continue;
            if (devArg.startsWith("ATAPI") && !c.writers[i].devArg.startsWith("ATAPI"))
                return false;  // the same drive, seen through SCSI emulation
            taken = true;
        }
        if (!taken) {
            deviceKey = candidate;
            break;
        }
        ++n;
    }
    if (c.writerCount >= c.maxWriters) {
        logWrite(logErrors,
                 String("more than ").append(c.maxWriters).append(" drives: ").append(devArg).append(" ignored"));
        return false;
    }

    auto itemKey = [&deviceKey](int kind) { return String(deviceKey).append(".").append(mediumKindNames[kind]); };
    auto createMissing = [this, &itemKey](int kind, int value) {
        String k = itemKey(kind);
        if (c.lookup(k.c_str()) < 0)
            c.addItem(std::make_unique<ConfigItem>(k, value));
    };
    createMissing(CD, 16);
    if (c.getActiveInt(itemKey(CD).c_str()) > 0)
        c.cdReaderFound = true;
    if (recognisedAsCdWriter(name)) {
        createMissing(CD_R, 8);
        createMissing(CD_RW, 4);
    }
    if (c.active().dvdSupport) {
        if (contains(name, "DVD-RW")) {
            createMissing(DVD_R, 2);
            createMissing(DVD_RW, 2);
        }
        if (contains(name, "DVD+")) {
            createMissing(DVD_PLUS_R, 2);
            createMissing(DVD_PLUS_RW, 2);
        }
    }

    WriterRecord& w = c.writers[c.writerCount];
    w.devArg = devArg;
    w.deviceKey = deviceKey;
    w.displayName = name;
    w.rawDevice = rawDevice;
    for (int kind = 0; kind < mediumKindCount; ++kind) {
        createMissing(kind, 0);
        w.maxSpeeds[kind] = c.getActiveInt(itemKey(kind).c_str());
    }
    String media;
    for (int kind : {CD_R, CD_RW, DVD_R, DVD_RW, DVD_PLUS_R, DVD_PLUS_RW})
        if (w.maxSpeeds[kind] > 0)
            media.append(mediumKindNames[kind]).append(", ");
    if (!media.isEmpty())
        media = media.substring(0, media.length() - 2);
    w.mediaList = media;
    ++c.writerCount;
    if (w.maxSpeeds[CD_R] > c.maxSpeed)
        c.maxSpeed = w.maxSpeeds[CD_R];
    return true;
}

// Asks every candidate block device for its identity; each CD-ROM or WORM
// device that answers becomes a drive addressed by its path. Returns the
// number of drives found.
int WriterDetection::probeBlockDevices()
{
    const String& cdrecord = c.getToolPath("cdrecord");
    int found = 0;
    for (const String& path : blockDeviceCandidates(c.active().simulation)) {
        Process inq(cdrecord);
        inq.addArg(String("dev=").append(path));
        inq.addArg(String("-inq"));
        inq.start(nullptr, false);
        bool optical = false;
        String vendor, model;
        while (const char* line = inq.readLine(0)) {
            String text(line);
            if (text.startsWith("Device type") && (contains(text, "CD-ROM") || contains(text, "WORM")))
                optical = true;
            else if (text.startsWith("Vendor_info"))
                vendor = quotedText(line);
            else if (text.startsWith("Identification") || text.startsWith("Identifikation"))
                model = quotedText(line);
        }
        if (inq.getResult() != 0 || !optical)
            continue;
        String names = String("'").append(vendor).append("' '").append(model).append("'");
        if (addDrive(path, names.c_str(), path)) {
            ++found;
            logWrite(logConnections, String("drive found by cdrecord dev=").append(path).append(" -inq"));
        }
    }
    logWrite(logConnections, String("block devices asked: ").append(found).append(" drives found"));
    return found;
}

String WriterDetection::rawDeviceFor(const char* prefix, int index)
{
    if (std::strcmp(prefix, "ATAPI") == 0) {
        int seen = 0;
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            String media = joinPath(c.procIdeDir, String("hd").append(letter).append("/media").c_str());
            char text[1024] = {};
            int fd = ::open(media.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            if (n <= 0 || std::strncmp(text, "cdrom", 5) != 0)
                continue;
            if (seen++ == index)
                return String("/dev/hd").append(letter);
        }
    }
    String scd = String("/dev/scd").append(index);
    if (pathExists(scd))
        return scd;
    String sr = String("/dev/sr").append(index);
    if (pathExists(sr))
        return sr;
    return scd;
}

void WriterDetection::inquireName(int i)
{
    WriterRecord& w = c.writers[i];
    Process inq(c.getToolPath("cdrecord"));
    inq.addArg(String("dev=").append(w.toolDevice()));
    inq.addArg(String("-inq"));
    inq.logArgs();
    inq.setLogFile(nullptr);
    inq.start(nullptr, false);
    String name;
    while (const char* line = inq.readLine(0)) {
        String text(line);
        // wodim spells the model's label "Identification", cdrtools
        // "Identifikation".
        if (text.startsWith("Vendor_info") || text.startsWith("Identifikation") || text.startsWith("Identification") ||
            text.startsWith("Revision")) {
            String part = quotedText(line);
            if (!part.isEmpty())
                name.append(name.isEmpty() ? "" : " ").append(part);
        }
    }
    if (inq.getResult() != 0)
        throw Exception(String("Error running cdrecord dev=").append(w.toolDevice()).append(" -inq"));
    if (!name.isEmpty())
        w.displayName = name;
}

void WriterDetection::checkRawDevices()
{
    if (c.active().simulation)
        return;
    const String& rootGate = c.active().rootGatePath;
    for (int i = 0; i < c.writerCount; ++i) {
        String device = stripTrailingSlashes(c.writers[i].rawDevice);
        if (!pathExists(device))
            throw Exception(String("The raw device ").append(c.writers[i].rawDevice).append(" does not exist!"));
        Process gate(rootGate);
        gate.addArg(String("-prepareDevice"));
        gate.addArg(String("dev=").append(device));
        gate.addArg(String("c.uid=").append(c.uid));
        gate.setLogFile(nullptr);
        gate.run();
        if (::access(device.c_str(), R_OK | W_OK) != 0) {
            String help = String("Try\n")
                              .append("<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>")
                              .append("$ chown ")
                              .append(c.userName)
                              .append(" ")
                              .append(device)
                              .append("\n$ chmod u+rw")
                              .append(" ")
                              .append(device)
                              .append("</pre></td></tr></table>");
            throw Exception(String("Cannot read and/or write the raw device ").append(device).append("!"))
                .withDetail(help);
        }
        c.writers[i].rawDeviceChecked = true;
    }
}
