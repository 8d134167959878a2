#pragma once

#include <cstdint>
#include <ctime>

#include "base/JobRecord.h"
#include "base/String.h"

// The text of the record files' lines. Each file keeps one event per line
// with blank-separated fields, and the sessions file is read back at start,
// so no field may carry a line end and the one-word fields no blank.

// "HH:MM:SS" of a number of seconds. Hours are not wrapped at 24 (a
// connection of 25 hours reads 25:00:00); a negative difference reads
// 00:00:00.
String durationText(time_t seconds);

// The text with every blank and control character replaced by "_": one
// field of a record line.
String recordField(const String& text);

// Kilobytes written on a medium: (current - remaining) blocks of sectorSize
// bytes; 0 when nothing was written.
int64_t kilobytesWritten(int64_t blocksCurrent, int64_t blocksRemaining, int sectorSize);

// The line of the sessions file for a job recorded at `now`, LF included.
String sessionsLine(const JobRecord& job, time_t now);
// The line of the CDinfos file, LF included.
String cdInfoLine(const JobRecord& job);
// The line of the connects file for a connection that began at startTime
// and ends at `now`, LF included.
String connectsLine(time_t startTime, const String& userName, int64_t uploadedBytes, time_t now);
// The one-line body of the error mail, LF included.
String errorMailBody(const JobRecord& job);
