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

// printf to stdout / stderr. Standard error is unbuffered. Standard output is
// flushed after every call unless a tool asked for the buffering of the
// program it plays (cdrecord: block-buffered in a pipe, flushed only where
// the real program flushes), so that a reader of both streams meets the
// same interleaving as with the real tool.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void bufferStdout();
void flushOut();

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
