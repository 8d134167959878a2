#pragma once

#include "base/String.h"

class Config;
class Process;

// Which drives the machine has, asked of cdrecord at every reload; the
// result is the configuration's writer table (writers, writerCount) and the
// "device." speed items of each drive (see WriterDetection.cpp).
class WriterDetection {
public:
    explicit WriterDetection(Config& settings) : c(settings) {}

    // Rebuilds the writer table from what cdrecord finds. Throws when there
    // is no usable drive.
    void detectWriters();
    // Reads one "-scanbus" run and appends its drives; prefix "" or "ATAPI".
    void parseScanbus(Process& process, const char* prefix);
    // Block device of the index-th drive of one scan.
    String rawDeviceFor(const char* prefix, int index);
    // The drive's own name for writer i ("-inq"), replacing the scan's.
    void inquireName(int i);
    // That each writer's block device is there and usable (through the
    // root gate when the server does not run as root).
    void checkRawDevices();

private:
    bool addDrive(const String& devArg, const char* quotedNames, const String& rawDevice);
    int probeBlockDevices();

    Config& c;
};
