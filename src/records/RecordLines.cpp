#include "records/RecordLines.h"

#include <cinttypes>
#include <cstdio>

#include "base/TimeText.h"

namespace {

// Where char is signed, bytes from 128 up are negative; without the cast, the letters of UTF-8
// names would count as controls.
bool isControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// Control characters would end the line early and let a user name or a
// tool's message forge further records.
String withoutControls(const String& text)
{
    String copy(text);
    for (int i = 0; i < copy.length(); ++i)
        if (isControl(copy.charAt(i)))
            copy.setCharAt(i, '_');
    return copy;
}

// The user as its own field: "%-20s", a longer name written whole.
String userField(const String& userName) { return String::format(1100, "%-20s", recordField(userName).c_str()); }

}  // namespace

String durationText(time_t seconds)
{
    // A clock set back between two readings would give a negative span; it is shown as zero.
    if (seconds < 0)
        seconds = 0;
    long long s = seconds;
    // 3725 seconds give "01:02:05". Hours are not wrapped into days, so 360000 seconds give
    // "100:00:00".
    return String::format(64, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

String recordField(const String& text)
{
    String copy = withoutControls(text);
    for (int i = 0; i < copy.length(); ++i)
        if (copy.charAt(i) == ' ')
            copy.setCharAt(i, '_');
    return copy;
}

int64_t kilobytesWritten(int64_t blocksCurrent, int64_t blocksRemaining, int sectorSize)
{
    // Nothing written yet, or a remainder larger than the current blocks, counts as 0 and never as
    // a negative amount.
    if (blocksRemaining >= blocksCurrent)
        return 0;
    // Counts in half kilobytes, then halves: 600 blocks of 2048 bytes give 600 * 4 / 2 = 1200.
    // Sectors of 2352 bytes also count as 2 KB, since 2352 / 512 is 4.
    return (blocksCurrent - blocksRemaining) * (sectorSize / 512) / 2;
}

String sessionsLine(const JobRecord& job, time_t now)
{
    // Being a multiple of 1024, the byte count gives the same kilobytes when the history divides
    // it again.
    int64_t bytes = kilobytesWritten(job.blocksCurrent, job.blocksRemaining, job.sectorSize) * 1024;
    return String(timeText(now))
        .append(" ")
        .append(userField(job.userName))
        .append(" ")
        .append(durationText(job.jobStartTime - job.sessionTime))
        .append(" ")
        .append(durationText(now - job.writerStartTime))
        .append(" ")
        .appendInt64(bytes)
        .append(" ")
        .append(recordField(job.kind))
        .append(" ")
        .append(recordField(job.result))
        .append("\n");
}

String cdInfoLine(const JobRecord& job)
{
    String medium = String::format(256, "%-4d %4d %4d %14s %2s %6" PRId64 " %6" PRId64 " %6" PRId64 " %2d",
                                   job.manufacturerIndex, -1, -1, "unknown", job.erasable ? "RW" : "R", job.blocksTotal,
                                   job.blocksCurrent, job.blocksRemaining, job.speed);
    return medium.append(" ").append(recordField(job.result)).append("\n");
}

String connectsLine(time_t startTime, const String& userName, int64_t uploadedBytes, time_t now)
{
    return String(timeText(startTime))
        .append(" ")
        .append(userField(userName))
        .append(" ")
        .append(durationText(now - startTime))
        .append(String::format(64, " %10" PRId64 "\n", uploadedBytes));
}

// Blanks may stay here, as nothing splits this text into fields; only control characters are
// replaced.
String errorMailBody(const JobRecord& job)
{
    return String(timeText(job.connectionStart))
        .append(" ")
        .append(withoutControls(job.userName))
        .append(" ")
        .append(withoutControls(job.kind))
        .append(" ")
        .append(withoutControls(job.result))
        .append("\n");
}
