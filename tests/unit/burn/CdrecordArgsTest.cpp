// The cdrecord command line of a CD write, by session kind and job options.

#include <gtest/gtest.h>

#include <string>

#include "burn/CdrecordArgs.h"

namespace {

// Joining with single blanks lets one comparison check content and order together. An empty
// argument after the first would show up as a double or trailing blank.
std::string joined(const std::vector<String>& args)
{
    std::string text;
    for (const String& a : args)
        text += (text.empty() ? "" : " ") + a.str();
    return text;
}

// The common starting point: closeCD is 1, so no -multi appears, and overburnArgs is filled but
// stays out of the command until options.overburn is set. No speed is set here, so speed=8 in the
// expected lines is the default of the inputs.
CdrecordInputs base()
{
    CdrecordInputs in;
    in.device = "1,0,0";
    in.options.closeCD = 1;
    in.overburnArgs = "-dao -overburn";
    return in;
}

}  // namespace

TEST(CdrecordArgs, BySessionKind)
{
    struct Case {
        const char* name;
        // The lambdas capture nothing and so convert to plain function pointers; each changes just
        // what its case needs on top of base().
        void (*setup)(CdrecordInputs&);
        const char* expected;
    } cases[] = {
        {"data image files",
         [](CdrecordInputs& in) {
             in.tracks = {"/s/a.iso", "/s/b.iso"};
         },
         "dev=1,0,0 speed=8 -v -data /s/a.iso /s/b.iso"},
        {"audio",
         [](CdrecordInputs& in) {
             // This case differs from the one above in the file names alone, and that turns -data
             // into -pad.
             in.tracks = {"/s/track001/a.wav", "/s/track002/b.wav"};
         },
         "dev=1,0,0 speed=8 -v -pad /s/track001/a.wav /s/track002/b.wav"},
        {"audio DAO",
         [](CdrecordInputs& in) {
             in.tracks = {"/s/a.wav"};
             in.options.DAO = 1;
         },
         "dev=1,0,0 speed=8 -v -pad -dao /s/a.wav"},
        {"directory from the image file",
         [](CdrecordInputs& in) {
             in.directory = true;
             // A directory that already has an image file is written like a data track: the size
             // comes with the file, so neither tsize nor -waiti is passed.
             in.imageFile = "/spool/cdimage0.iso";
         },
         "dev=1,0,0 speed=8 -v -data /spool/cdimage0.iso"},
        {"on the fly, small image",
         [](CdrecordInputs& in) {
             in.directory = in.onTheFly = true;
             // The image arrives on standard input ("-"), so its size must be given. 300 sectors
             // are padded up to 512, hence padsize=212s.
             in.imageSectors = 300;
         },
         "dev=1,0,0 speed=8 -v tsize=300s -waiti padsize=212s -data -"},
        {"on the fly, 512 sectors",
         [](CdrecordInputs& in) {
             in.directory = in.onTheFly = true;
             // The boundary of the padding: 512 sectors need none, and padsize must vanish instead
             // of becoming 0s.
             in.imageSectors = 512;
         },
         "dev=1,0,0 speed=8 -v tsize=512s -waiti -data -"},
    };
    for (const Case& c : cases) {
        CdrecordInputs in = base();
        c.setup(in);
        EXPECT_EQ(joined(buildCdrecordArgList(in)), c.expected) << c.name;
    }
}

TEST(CdrecordArgs, OptionsInTheirPlaces)
{
    CdrecordInputs in = base();
    in.tracks = {"/s/a.iso"};
    // Leading, trailing and tab separators are there on purpose: the text must split into two
    // arguments with no empty ones between or around them.
    in.extraArgs = " -eject\t-tao ";
    in.options.overburn = 1;
    in.useBurnFree = in.driveHasBurnFree = true;
    in.options.laserOff = 1;
    in.gracetimeSet = true;
    in.gracetime = 2;
    in.options.closeCD = 0;
    // The job's own speed wins over the default of 8.
    in.options.speed = 24;
    EXPECT_EQ(joined(buildCdrecordArgList(in)),
              "dev=1,0,0 -eject -tao -dao -overburn driveropts=burnfree -dummy gracetime=2 "
              "-multi speed=24 -v -data /s/a.iso");

    // Burn-free needs both the setting and the drive; the laser setting alone
    // also makes a dummy write; the default grace time is not passed.
    in = base();
    in.tracks = {"/s/a.iso"};
    // driveHasBurnFree stays unset, so no driveropts may appear.
    in.useBurnFree = true;
    in.laser = false;
    // options.speed is not set here, so this default reaches the command.
    in.defaultSpeed = 4;
    EXPECT_EQ(joined(buildCdrecordArgList(in)), "dev=1,0,0 -dummy speed=4 -v -data /s/a.iso");
}

// A copy and a blank are built by the same list: a copy writes the master's
// ISO file system as a closed disc, a blank takes only the grace time and
// the speed of the settings.
TEST(CdrecordArgs, CopyAndBlank)
{
    struct Case {
        const char* name;
        void (*setup)(CdrecordInputs&);
        const char* expected;
    } cases[] = {
        {"copy",
         [](CdrecordInputs& in) {
             in.job = CdrecordInputs::Job::copy;
             in.copySource = "/dev/sr0";
         },
         "dev=1,0,0 speed=8 -v -isosize /dev/sr0"},
        {"copy: settings and options, never -multi nor the overburn arguments",
         [](CdrecordInputs& in) {
             in.job = CdrecordInputs::Job::copy;
             in.copySource = "/dev/sr0";
             in.extraArgs = "-tao";
             in.useBurnFree = in.driveHasBurnFree = true;
             in.laser = false;
             in.gracetimeSet = true;
             in.gracetime = 2;
             // In a write these two options would add -multi and "-dao -overburn"; the expected
             // copy command holds neither, while speed, grace time, burn-free and dummy mode still
             // apply.
             in.options.closeCD = 0;
             in.options.overburn = 1;
             in.options.speed = 4;
         },
         "dev=1,0,0 -tao driveropts=burnfree -dummy gracetime=2 speed=4 -v -isosize /dev/sr0"},
        {"blank",
         [](CdrecordInputs& in) {
             in.job = CdrecordInputs::Job::blank;
             in.blankMode = "fast";
         },
         "dev=1,0,0 blank=fast speed=8 -v"},
        {"blank: only the grace time and the speed count",
         [](CdrecordInputs& in) {
             in.job = CdrecordInputs::Job::blank;
             in.blankMode = "all";
             // The extra arguments, the laser setting and closeCD are given so that their absence
             // from the expected line proves they are left out of a blank.
             in.extraArgs = "-tao";
             in.laser = false;
             in.gracetimeSet = true;
             in.gracetime = 2;
             in.options.closeCD = 0;
             in.options.speed = 10;
         },
         "dev=1,0,0 blank=all gracetime=2 speed=10 -v"},
    };
    for (const Case& c : cases) {
        CdrecordInputs in = base();
        c.setup(in);
        EXPECT_EQ(c.expected, joined(buildCdrecordArgList(in))) << c.name;
    }
}
