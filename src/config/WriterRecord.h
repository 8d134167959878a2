#pragma once

#include "base/String.h"

// The medium kinds a drive's speed limits are kept for, in table order.
// CD and DVD are reading speeds (copy sources), the others writing speeds.
enum MediumKind { CD = 0, CD_R, CD_RW, DVD, DVD_R, DVD_RW, DVD_PLUS_R, DVD_PLUS_RW, mediumKindCount };

// Names of the kinds as they appear in item keys ("device.X-1.CD-R").
inline const char* const mediumKindNames[mediumKindCount] = {"CD",    "CD-R",   "CD-RW", "DVD",
                                                             "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};

// The most drives one server drives: the size of the writer table, of the
// writer status slots and of the store's per-writer records.
inline constexpr int maxWriters = 20;

// One detected drive. Its index in Config::writers is the drive's identity
// in queues, status slots and image file names; users see index + 1.
struct WriterRecord {
    String devArg;                                              // cdrecord "dev=" argument
    String deviceKey;                                           // "device." + vendor/model without blanks + "-" + n
    String rawDevice;                                           // block device path, empty until detection fills it
    String imageFile;                                           // spoolDir/cdimage<index>.iso
    String displayName;                                         // vendor and model as the drive names itself
    String mediaList;                                           // "CD-R, CD-RW, DVD+R" ...
    int maxSpeeds[mediumKindCount] = {0, 0, 0, 0, 0, 0, 0, 0};  // 0: kind not usable
    bool rawDeviceChecked = false;                              // checkRawDevices found rawDevice usable

    // How the tools are told which drive to use ("dev=" of cdrecord,
    // "--device" of cdrdao): by its block device once that is known to be
    // the drive's, else by devArg. wodim waits five seconds after warning of
    // every bus,target,lun address, and cdrdao 1.2.4 cannot open one at all.
    // devArg stays the drive's name in the log and on the pages.
    const String& toolDevice() const { return rawDeviceChecked ? rawDevice : devArg; }

    // A drive that can write nothing is a copy source only.
    bool isReader() const
    {
        for (int k = CD_R; k < mediumKindCount; ++k)
            if (k != DVD && maxSpeeds[k] > 0)
                return false;
        return true;
    }
};

using WriterInfo = WriterRecord;
