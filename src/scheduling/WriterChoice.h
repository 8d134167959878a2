#pragma once

#include <vector>

#include "base/String.h"

// What a free writer was found to hold when a job could take it.
struct DiscInWriter {
    int writer = -1;          // index in the writer table
    bool present = false;     // a ready disc is in the drive
    String kind;              // "CD-R", "CD-RW", "DVD+R", ...; empty when not known
    bool blank = false;       // nothing written on it yet
    bool appendable = false;  // written, and a further session fits on it
};

// Whether a job for `medium` (empty: any kind) that keeps its disc open
// (`multisession`) can write the disc without a new one: a blank disc of the
// job's kind, or for a multisession job an appendable disc of that kind.
bool discServesJob(const DiscInWriter& disc, const String& medium, bool multisession);

// The writer a job takes when it could take any of `free` (at least one):
// the lowest index among those holding a disc it can use, else the lowest
// index of all.
int preferredWriter(const std::vector<DiscInWriter>& free, const String& medium, bool multisession);

// The free writers the next copy of a job may take: those the job has not
// written on yet, when any of them is free, else all of them. So each free
// writer gets one copy of the job before any writer gets a second.
std::vector<int> writersForNextCopy(const std::vector<int>& free, const std::vector<int>& usedByJob);
