#pragma once

#include <ctime>
#include <vector>

#include "base/JobOptions.h"
#include "base/String.h"

// Everything the mkisofs argument list depends on, gathered by the caller so
// that the list itself is a plain function of its inputs.
class Config;

struct MkisofsInputs {
    JobOptions options;
    String extraArgs;        // the mkisofsArgs setting
    String inputCharset;     // how the session's names are stored; empty: mkisofs decides
    String defaultFilesDir;  // added to every disc when it exists
    String sessionDir;       // boot image sizes are looked up below it
    String userName;
    String organization;
    time_t jobStart = 0;
    time_t now = 0;  // for the volume ID made from the date

    // The writer's side; holdsWriter false for an image sent to the client.
    bool holdsWriter = false;
    bool onTheFly = false;
    String mediumType;  // "CD-R", "CD-RW", "DVD+RW", ...
    long lastSessionStart = -1;
    long nextSessionStart = -1;
    String imageFile;   // the writer's image file
    String deviceName;  // the writer's block device, for -M
};

// The preparer text that the medium inspection reads back to find the
// owner of a disc: "Key: <key>, " when a key is set, then the product name.
String preparerText(const String& writeProtectionKey);

// The arguments after the program name, in the order mkisofs gets them.
std::vector<String> buildMkisofsArgList(const MkisofsInputs& in);

// The same list read from a running job: the settings' words and
// directories, today's date. Throws the accessors' texts for missing keys.
MkisofsInputs mkisofsInputsFromConfig(const Config& c, const JobOptions& options, const String& sessionDir,
                                      const String& userName, time_t jobStart);
