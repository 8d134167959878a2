#pragma once

#include <vector>

#include "base/JobOptions.h"
#include "base/String.h"

// What the cdrecord command line of one CD write, copy or blank depends on,
// gathered by the caller so that the list is a plain function of its inputs.
struct CdrecordInputs {
    // What cdrecord does: write the session, copy the ISO file system of a
    // master (-isosize from the reader's device), or blank the disc.
    enum class Job { write, copy, blank };
    Job job = Job::write;
    String copySource;  // the reader's block device, for a copy
    String blankMode;   // "all", "fast", "session" or "help", for a blank

    JobOptions options;
    String device;                  // the writer for dev= (WriterRecord::toolDevice)
    String extraArgs;               // cdrecordArgs
    String overburnArgs;            // overburnSupportArgs
    bool useBurnFree = false;       // the setting
    bool driveHasBurnFree = false;  // what the medium inspection found
    bool laser = true;              // the setting; false writes with -dummy
    bool gracetimeSet = false;      // gracetime differs from its default
    int gracetime = 9;
    int defaultSpeed = 8;

    // The session: a directory, or tracks (WAV files or data images).
    bool directory = false;
    std::vector<String> tracks;
    bool onTheFly = false;
    long imageSectors = 0;  // for tsize= when the image comes on stdin
    String imageFile;       // the writer's image file otherwise
};

// The arguments after the program name, as cdrecord gets them.
std::vector<String> buildCdrecordArgList(const CdrecordInputs& in);

class Config;
// The settings' and the job's part of the inputs for the writer whose tool
// device is `device`; the session's part is the caller's.
CdrecordInputs cdrecordInputsFromConfig(const Config& c, const JobOptions& options, const String& device,
                                        bool driveHasBurnFree);
// The configured grace time into value; true when it differs from the
// default (only then is it passed to cdrecord).
bool gracetimeChanged(const Config& c, int& value);

// Splits a setting's text at blanks and tabs, one argument a word.
void appendWords(std::vector<String>& args, const String& text);
