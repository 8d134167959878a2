// The mkisofs argument list: what the job options and the writer's medium put
// into it, and in which order.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "TempDir.h"
#include "burn/MkisofsArgs.h"

namespace {

// Joins the arguments with '|' so that one search can check an argument, its neighbours and their
// order. Spaces would not do, since single arguments such as "User: alice, Org: -" hold them.
std::string joined(const std::vector<String>& args)
{
    std::string text;
    for (const String& a : args)
        text += (text.empty() ? "" : "|") + a.str();
    return text;
}

MkisofsInputs basic()
{
    MkisofsInputs in;
    in.options.joliet = 1;
    in.options.rockRidge = 1;
    in.options.volumeID = "VOL";
    in.extraArgs = "-disable-deep-relocation";
    in.userName = "alice";
    in.organization = "-";
    // Zeroed first, so that the fields not set below do not reach mktime with random values.
    struct tm tm = {};
    // tm_year counts from 1900 and tm_mon from 0, so month 4 is May and the tests expect
    // 2004-05-12.
    tm.tm_year = 2004 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 12;
    tm.tm_hour = 9;
    tm.tm_min = 3;
    tm.tm_sec = 7;
    // -1 lets mktime work out whether daylight saving applies on that day, so 09:03:07 stays the
    // local time in whichever zone the test runs.
    tm.tm_isdst = -1;
    in.jobStart = in.now = mktime(&tm);
    return in;
}

// The file is created empty and then stretched by truncate, so even the 12 MB image needs no data
// written. ASSERT_EQ returns from this helper only, not from the test that called it.
void makeFile(const std::string& path, long size)
{
    std::ofstream(path).close();
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

}  // namespace

TEST(MkisofsArgs, ImageForTheClient)
{
    EXPECT_EQ(joined(buildMkisofsArgList(basic())),
              "-disable-deep-relocation|-joliet|-follow-links|-full-iso9660-filenames|"
              "-rational-rock|-verbose|-gui|-volid|VOL|-p|DORizuver Pro 2.6.6|"
              "-P|20040512 09:03:07, User: alice, Org: -|.");
}

TEST(MkisofsArgs, WriterImageFileAndMultisession)
{
    MkisofsInputs in = basic();
    in.holdsWriter = true;
    in.mediumType = "CD-R";
    in.imageFile = "/spool/cdimage0.iso";
    in.deviceName = "/dev/sr0";
    in.lastSessionStart = 0;
    in.nextSessionStart = 11400;
    std::string args = joined(buildMkisofsArgList(in));
    EXPECT_NE(args.find("-gui|-o|/spool/cdimage0.iso|-volid"), std::string::npos) << args;
    // The pair after -C is lastSessionStart and nextSessionStart, here 0 and 11400, and -M names
    // the device holding the earlier session.
    EXPECT_NE(args.find("|-C|0,11400|-M|/dev/sr0|."), std::string::npos) << args;

    // On the fly: no image file; hidden contents start a fresh tree.
    in.onTheFly = true;
    in.options.hideContents = 1;
    args = joined(buildMkisofsArgList(in));
    EXPECT_EQ(args.find("-o|"), std::string::npos) << args;
    // The dot directly after the pair shows that hiding the contents drops -M but keeps -C.
    EXPECT_NE(args.find("|-C|0,11400|."), std::string::npos) << args;

    // A DVD or an unknown next session gets neither -o nor -C.
    in.onTheFly = false;
    in.mediumType = "DVD+RW";
    args = joined(buildMkisofsArgList(in));
    EXPECT_EQ(args.find("-o|"), std::string::npos);
    EXPECT_EQ(args.find("-C|"), std::string::npos);
    // Back to a CD, so that the next session start of 0 is the one reason left for leaving out -C.
    in.mediumType = "CD-RW";
    in.nextSessionStart = 0;
    EXPECT_EQ(joined(buildMkisofsArgList(in)).find("-C|"), std::string::npos);
}

TEST(MkisofsArgs, VolumeIdsAndTexts)
{
    MkisofsInputs in = basic();
    in.options.volumeID = std::string(40, 'V');
    std::string args = joined(buildMkisofsArgList(in));
    // Forty letters are cut to 32. The "|-p" behind them matters: without it a longer id would
    // match as well.
    EXPECT_NE(args.find("-volid|" + std::string(32, 'V') + "|-p"), std::string::npos);

    in.options.HFS = 1;
    in.options.volumeID = "a:b:c";
    args = joined(buildMkisofsArgList(in));
    EXPECT_NE(args.find("-hfs|-joliet"), std::string::npos);
    // With HFS on, the colons of a volume id become underscores.
    EXPECT_NE(args.find("-volid|a_b_c|"), std::string::npos);

    in.options.volumeID = "";
    in.options.HFS = 0;
    // An empty volume id is replaced by the job's time down to the minute. The colon in 09:03
    // stays here, and becomes 09_03 below once HFS is on.
    EXPECT_NE(joined(buildMkisofsArgList(in)).find("-volid|2004-05-12 09:03|"), std::string::npos);
    in.options.HFS = 1;
    EXPECT_NE(joined(buildMkisofsArgList(in)).find("-volid|2004-05-12 09_03|"), std::string::npos);

    EXPECT_EQ(preparerText("alice7"), "Key: alice7, DORizuver Pro 2.6.6");
    // The limit of 128 holds for the whole text, so the "Key: " in front counts too and a key of
    // 200 characters loses its end.
    EXPECT_EQ(preparerText(std::string(200, 'k').c_str()).length(), 128);
    in.userName = std::string(200, 'u');
    args = joined(buildMkisofsArgList(in));
    // Skips the four characters of "|-P|", so that the distance to the next bar is the length of
    // the publisher text alone.
    size_t p = args.find("|-P|") + 4;
    EXPECT_EQ(args.find('|', p) - p, 128u);
}

// The size of the boot image picks the emulation: 1440 KB and 1200 KB, the floppy sizes, add no
// option, 4 MB adds -no-emul-boot and 12 MB -hard-disk-boot. Each expected text runs on to
// -joliet, so an unwanted option in between fails the match.
TEST(MkisofsArgs, BootImageEmulationBySize)
{
    TempDir dir("mkisofs-boot");
    struct Case {
        long size;
        const char* expected;
    } cases[] = {
        {1474560, "-eltorito-boot|boot.img|-joliet"},
        {1228800, "-eltorito-boot|boot.img|-joliet"},
        {4 * 1024 * 1024, "-eltorito-boot|boot.img|-no-emul-boot|-joliet"},
        {12 * 1024 * 1024, "-eltorito-boot|boot.img|-hard-disk-boot|-joliet"},
        {-1, "-eltorito-boot|boot.img|-no-emul-boot|-joliet"},  // missing file
    };
    for (const Case& c : cases) {
        std::string path = dir.path() + "/boot.img";
        ::unlink(path.c_str());
        // A negative size creates nothing. The unlink above has removed the image of the row
        // before, so the last row really meets a missing file.
        if (c.size >= 0)
            makeFile(path, c.size);
        MkisofsInputs in = basic();
        in.sessionDir = dir.path();
        in.options.bootImage = "boot.img";
        EXPECT_NE(joined(buildMkisofsArgList(in)).find(c.expected), std::string::npos) << c.size;
    }
}

TEST(MkisofsArgs, NamesAreReadInTheCharsetTheyAreStoredIn)
{
    MkisofsInputs in = basic();
    in.inputCharset = "iso8859-1";
    // rfind from position 0 can match only at the very start, so this checks how the list begins.
    EXPECT_EQ(joined(buildMkisofsArgList(in)).rfind("-disable-deep-relocation|-input-charset|iso8859-1|-joliet", 0),
              0u);
}

TEST(MkisofsArgs, DefaultFilesDirectoryWhenItExists)
{
    TempDir dir("mkisofs-default");
    MkisofsInputs in = basic();
    // The two slashes at the end must be gone from the argument, which is expected as the bare
    // path just before the final dot.
    in.defaultFilesDir = dir.path() + "//";
    std::string args = joined(buildMkisofsArgList(in));
    EXPECT_NE(args.find("|" + dir.path() + "|."), std::string::npos) << args;
    in.defaultFilesDir = dir.path() + "/missing";
    EXPECT_EQ(joined(buildMkisofsArgList(in)).find("missing"), std::string::npos);
}
