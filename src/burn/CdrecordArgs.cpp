/*
 * Builds cdrecord's argument list in two steps. cdrecordInputsFromConfig copies what the settings
 * and job options decide into a CdrecordInputs; the caller adds the job and the session, and
 * buildCdrecordArgList works from that alone. General options come before the track source, since
 * cdrecord applies track options such as -pad or -data to the tracks named after them.
 */
#include "burn/CdrecordArgs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/Config.h"

void appendWords(std::vector<String>& args, const String& text)
{
    for (String& word : splitWords(text.c_str()))
        args.push_back(std::move(word));
}

bool gracetimeChanged(const Config& c, int& value)
{
    // Filled in whatever the result, so value holds the active grace time even when it equals the
    // default.
    value = c.active().gracetime;
    return value != c.defaults().gracetime;
}

namespace {

String formatted(const char* format, long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return String(text);
}

String speedArg(const CdrecordInputs& in)
{
    // A job speed of 0 or less counts as not chosen: with options.speed 0 and defaultSpeed 8 this
    // gives "speed=8".
    return formatted("speed=%ld", in.options.speed > 0 ? in.options.speed : in.defaultSpeed);
}

// A blank takes no setting but the grace time: the disc's content goes.
std::vector<String> blankArgs(const CdrecordInputs& in)
{
    std::vector<String> args;
    args.push_back(String("dev=").append(in.device));
    args.push_back(String("blank=").append(in.blankMode));
    if (in.gracetimeSet)
        args.push_back(formatted("gracetime=%ld", in.gracetime));
    args.push_back(speedArg(in));
    args.emplace_back("-v");
    return args;
}

}  // namespace

CdrecordInputs cdrecordInputsFromConfig(const Config& c, const JobOptions& options, const String& device,
                                        bool driveHasBurnFree)
{
    CdrecordInputs in;
    in.options = options;
    in.device = device;
    in.extraArgs = c.active().cdrecordArgs;
    if (options.overburn)
        in.overburnArgs = c.active().overburnSupportArgs;
    in.useBurnFree = c.active().useBurnFree;
    in.driveHasBurnFree = driveHasBurnFree;
    in.laser = c.laser;
    in.gracetimeSet = gracetimeChanged(c, in.gracetime);
    in.defaultSpeed = c.active().defaultSpeed;
    return in;
}

std::vector<String> buildCdrecordArgList(const CdrecordInputs& in)
{
    if (in.job == CdrecordInputs::Job::blank)
        return blankArgs(in);
    const JobOptions& o = in.options;
    bool copy = in.job == CdrecordInputs::Job::copy;
    std::vector<String> args;
    args.push_back(String("dev=").append(in.device));
    appendWords(args, in.extraArgs);
    if (o.overburn && !copy)
        appendWords(args, in.overburnArgs);
    if (in.useBurnFree && in.driveHasBurnFree)
        args.emplace_back("driveropts=burnfree");
    // Either the job's laserOff or a false laser setting is enough for a dummy run.
    if (o.laserOff || !in.laser)
        args.emplace_back("-dummy");
    if (in.gracetimeSet)
        args.push_back(formatted("gracetime=%ld", in.gracetime));
    // No -multi for a copy: wodim cannot take the track size from the
    // master's ISO header for a disc that stays open ("Cannot get isosize
    // for multi session disks"), so a copy is always a closed disc.
    if (!o.closeCD && !copy)
        args.emplace_back("-multi");
    args.push_back(speedArg(in));
    args.emplace_back("-v");
    if (copy) {
        args.emplace_back("-isosize");
        args.push_back(in.copySource);
    } else if (!in.directory) {
        // The first track alone decides the mode for the whole list, so WAV files and data images
        // cannot be mixed in one call. An empty list counts as data.
        bool audio = !in.tracks.empty() && std::strstr(in.tracks[0].c_str(), ".wav") != nullptr;
        if (audio) {
            args.emplace_back("-pad");
            if (o.DAO)
                args.emplace_back("-dao");
        } else {
            args.emplace_back("-data");
        }
        for (const String& t : in.tracks)
            args.push_back(t);
    } else if (in.onTheFly) {
        // Data on standard input has no size cdrecord could look up, so it is stated here in
        // sectors (suffix s). -waiti then holds off opening the drive until input arrives.
        args.push_back(formatted("tsize=%lds", in.imageSectors));
        args.emplace_back("-waiti");
        // Pads a short image up to 512 sectors: 300 sectors give "padsize=212s", while 512 or more
        // get no padding.
        if (in.imageSectors < 512)
            args.push_back(formatted("padsize=%lds", 512 - in.imageSectors));
        args.emplace_back("-data");
        args.emplace_back("-");
    } else {
        args.emplace_back("-data");
        args.push_back(in.imageFile);
    }
    return args;
}
