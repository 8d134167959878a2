/*
 * Builds audio inputs in a test's TempDir by running sox, lame and oggenc through the shell, and
 * reads little-endian numbers back out of file contents. The makers return the new path, or an
 * empty string when the command fails, so callers can check for that. The WAV comes first, since
 * the other two encode from it. Paths stand in single quotes, so a name must not contain one.
 */
#pragma once

#include <string>

#include "TempDir.h"

// Audio files made at test time with the real encoders.
namespace audiofix {

// A 16-bit sine WAV of the given length, rate and channel count (sox).
inline std::string makeWAV(const TempDir& dir, const std::string& name, int seconds, int rate, int channels)
{
    std::string path = dir.file(name);
    std::string cmd = "sox -n -b 16 -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " '" + path +
                      "' synth " + std::to_string(seconds) + " sine 440 vol 0.5 2>/dev/null";
    if (runShell(cmd) != 0)
        return "";
    return path;
}

inline std::string makeMP3(const TempDir& dir, const std::string& name, const std::string& wav)
{
    std::string path = dir.file(name);
    if (runShell("lame --quiet '" + wav + "' '" + path + "'") != 0)
        return "";
    return path;
}

inline std::string makeOgg(const TempDir& dir, const std::string& name, const std::string& wav)
{
    std::string path = dir.file(name);
    if (runShell("oggenc -Q '" + wav + "' -o '" + path + "'") != 0)
        return "";
    return path;
}

// The casts through unsigned char keep bytes such as 0xac from sign-extending; at + 3 must lie
// inside the string.
inline unsigned little32(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8) |
           (static_cast<unsigned char>(bytes[at + 2]) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3])) << 24);
}

inline unsigned little16(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace audiofix
