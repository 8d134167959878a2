#pragma once

#include "base/Process.h"

// The tools that work on a writer, kept on record in the spool directory
// (spoolDir/.tools/PID holds the process's start time and the writer's
// address) from their start until their result is collected. A server that
// was killed leaves its records behind; the next start finds the tools
// among them that still run and keeps each one's writer out of use until
// it is gone: a tool left writing would otherwise write into the next disc.
//
// The records identify a process by its pid and its start time in
// /proc/PID/stat, so that a pid given to another process in the meantime is
// not mistaken for the tool.
class LeftoverTools : public ProcessObserver {
public:
    void started(const Process& p) override;
    void ended(const Process& p) override;

    // The start-up, after the writer queues are built: drops the records of
    // tools that are gone, and holds the writer of every one that still
    // runs until it has ended (a thread watches it). Before any tool runs.
    void holdWritersOfLeftovers();
};

LeftoverTools& leftoverTools();

// The start time of process pid (clock ticks since boot, field 22 of
// /proc/PID/stat); false when there is no such process.
bool processStartTime(int pid, unsigned long long& startTime);
