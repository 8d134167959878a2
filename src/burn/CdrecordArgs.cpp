/*
 * Turns the settings and options of one CD write into cdrecord's arguments. The device comes
 * first, which runCdrecord relies on when it skips element 0; the options follow, and the data
 * source ends the list.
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
    value = c.getActiveInt("gracetime");
    // Compares numbers, not texts. value is filled in even when the result is false.
    return value != std::atoi(c.item("gracetime").defaultValue->toString().c_str());
}

namespace {

String formatted(const char* format, long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return String(text);
}

}  // namespace

std::vector<String> buildCdrecordArgList(const CdrecordInputs& in)
{
    const JobOptions& o = in.options;
    std::vector<String> args;
    args.push_back(String("dev=").append(in.device));
    appendWords(args, in.extraArgs);
    if (o.overburn)
        appendWords(args, in.overburnArgs);
    if (in.useBurnFree && in.driveHasBurnFree)
        args.emplace_back("driveropts=burnfree");
    if (o.laserOff || !in.laser)
        args.emplace_back("-dummy");
    if (in.gracetimeSet)
        args.push_back(formatted("gracetime=%ld", in.gracetime));
    if (!o.closeCD)
        args.emplace_back("-multi");
    // A requested speed of 0 or less means no choice, and the configured default is used.
    args.push_back(formatted("speed=%ld", o.speed > 0 ? o.speed : in.defaultSpeed));
    args.emplace_back("-v");
    if (!in.directory) {
        // The first track decides for all of them, and ".wav" may stand anywhere in its path.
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
        args.push_back(formatted("tsize=%lds", in.imageSectors));
        args.emplace_back("-waiti");
        // Fills a short image up to 512 sectors: 300 sectors get padsize=212s, while 512 or more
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
