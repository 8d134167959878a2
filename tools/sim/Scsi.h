// How a simulated drive answers SCSI commands in cdrecord's words: the
// command trace of -V and the sense dump of a failed command.
#pragma once

#include <string>

#include "World.h"

namespace sim {

struct Sense {
    int key = 0, code = 0, qual = 0;
    const char* keyText = "";
    const char* text = "";
};

Sense senseNoMedium(bool trayOpen);
Sense senseBecomingReady();
Sense senseInvalidField();
Sense senseWriteError();
Sense senseInvalidWriteAddress();

// What TEST UNIT READY says about the drive right now (key 0 when ready).
// Consumes one round of the notready / nomedium faults.
Sense unitReadySense(const Drive& d);

struct ScsiTrace {
    const Drive* drive = nullptr;
    int verbose = 0;  // -V count

    // A command that succeeded: with -V, its trace.
    void ok(const char* name, const std::string& cdb, long resid = -1) const;
    // A command that failed: with -V its trace, always the sense dump.
    void fail(const char* name, const std::string& cdb, const Sense& s, int timeout = 40, long resid = -1) const;
};

}  // namespace sim
