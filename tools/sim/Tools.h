// Entry points of the simulated tools and the helpers they share.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "World.h"

namespace sim {

using Args = std::vector<std::string>;

int cdrecordMain(const Args& args);
int growisofsMain(const Args& args);
int dvdFormatMain(const Args& args);
int mediainfoMain(const Args& args);
int cdrdaoMain(const Args& args);
int mkisofsMain(const Args& args);
int drivesimMain(const Args& args);

// printf to stdout / stderr, flushed at once so that a merged stream keeps
// the order in which the lines were produced.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Loads the world under the lock and lets the autoloader fill the named
// drive. Returns false when the world is missing or no drive matches.
bool openDrive(const std::string& driveName, World& w, Drive*& d);

// The file that stands for a path in the simulated world: a simulated drive's
// block device becomes its image file, anything else stays as it is.
std::string resolveSourcePath(const std::string& path, World& w, const Drive** drive = nullptr);

// The volume space size (sectors) of the ISO 9660 file system whose volume
// descriptors start at sector lba+16 of the file; 0 when there is none.
long isoVolumeSize(const std::string& path, long lba);

// Progress is shown per megabyte; this is how long one takes at `x` speed.
double secondsPerMB(double x, bool dvd);

}  // namespace sim
