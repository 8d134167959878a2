// DVDs end to end: the real server, growisofs, dvd+rw-format and
// dvd+rw-mediainfo of the drive simulator (time scale 0) or the real ones
// against its emulated drive, the real genisoimage behind growisofs. What
// lands on the disc is read back with isoinfo.

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "disc_world.h"

using namespace disctest;

namespace {

// An empty reply gives an empty string, so a check on the last line then fails with a readable
// mismatch; back() on an empty vector would be undefined.
std::string finalLine(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

// The name is passed without its leading slash, which is added here. The length in the command is
// taken from the text itself, so the announced and sent byte counts agree. A failed upload is
// recorded but does not stop the caller, which goes on to burn.
void uploadFile(ProtocolClient& c, const std::string& name, const std::string& text)
{
    EXPECT_EQ(finalOf(withBytes(c, "putFile /" + name + " " + std::to_string(text.size()) + " 644 1000000000", text)),
              "OK file stored");
}

// A new session holding one file, burned with the given options (a new
// session starts with the default options) and burnSession's words.
std::vector<std::string> burnTree(ProtocolClient& c, const std::string& session, const std::string& file,
                                  const std::vector<std::string>& options = {}, const std::string& words = "")
{
    EXPECT_EQ(c.reply("newSession " + session), "OK ");
    EXPECT_EQ(c.reply("setRockRidge"), "OK ");
    uploadFile(c, file, "contents of " + file);
    for (const std::string& o : options)
        EXPECT_EQ(c.reply(o), "OK ") << o;
    return c.command(words.empty() ? "burnSession" : "burnSession " + words, 120);
}

// Gives only the latest run in the log, so it has to be called after the burn it checks and before
// the next one. With no run it returns an empty string, in which the searches for -Z or -M find
// nothing and fail.
std::string lastGrowisofsCommand(ServerInstance& server)
{
    return lastRun(server, ServerInstance::toolProgram("growisofs"));
}

// One element for each format run since the server instance began logging, not since the last
// burn. An element is the argument list alone, without the program name.
std::vector<std::string> formatRuns(ServerInstance& server)
{
    return toolRuns(server, ServerInstance::toolProgram("dvd+rw-format"));
}

// The writer the tests put their discs into, as the server names it.
const std::string writer = ServerInstance::writerDevice(1);

// The percentages the server sent while dvd+rw-format ran.
std::vector<std::string> formatPercentages(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    // A percentage line does not say which tool it belongs to, so the two "started" hints mark the
    // span: it opens with the format and closes when growisofs starts.
    bool formatting = false;
    for (const std::string& l : lines) {
        if (l == "HINT dvd-format started")
            formatting = true;
        else if (l == "HINT growisofs started")
            formatting = false;
        else if (formatting && l.rfind("HINT percentDone ", 0) == 0)
            out.push_back(l.substr(17));
    }
    return out;
}

// A server whose writer 1 holds a disc of the given kind, writer 2 without
// an autoloader.
struct OneDiscServer {
    ServerInstance server;
    DiscWorld world{server};
    explicit OneDiscServer(const std::string& kind)
    {
        EXPECT_EQ(world.run("insert 1 " + kind), 0);
        EXPECT_EQ(world.run("autoload 2 off"), 0);
        startDiscServer(server, world);
    }
};

}  // namespace

TEST(DVD, RewritableBlankedThenFormattedThenWritten)
{
    // The quick blank writes the empty tree under the fixed /tmp/DORizuver,
    // which the server keeps private to its user: made there by another
    // user's server first, it is (rightly) refused.
    struct stat shared = {};
    if (::lstat("/tmp/DORizuver", &shared) == 0 && shared.st_uid != ::geteuid())
        GTEST_SKIP() << "/tmp/DORizuver belongs to uid " << shared.st_uid
                     << ", whose server made it: a server of this user refuses to blank through it";
    ServerInstance server;
    DiscWorld world(server);
    TempDir tmp("dvd-rw");
    std::string iso = makeISO(tmp, "old", "old.txt", "old data");
    // A small disc: the full blank really writes every block of it with
    // the real tools, 4.7 GB on a disc of the usual size.
    ASSERT_EQ(world.run("insert 1 DVD+RW '" + iso + "' capacity=16384"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("setShowMkisofs"), "OK ");
    EXPECT_EQ(c->reply("setMedium DVD+RW"), "OK ");

    // A quick blank writes an empty file system; a full one zeros.
    auto lines = c->command("blank fast", 60);
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT growisofs started")) << joinLines(lines);
    EXPECT_TRUE(hasPrefix(lines, "MKISOFS ")) << joinLines(lines);
    EXPECT_NE(lastGrowisofsCommand(server).find("-Z " + writer + " /tmp/DORizuver/blank -use-the-force-luke"),
              std::string::npos)
        << lastGrowisofsCommand(server);
    EXPECT_EQ(isoListing(world.image(1)).find("/old.txt"), std::string::npos);
    lines = c->command("blank all", 60);
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_NE(lastGrowisofsCommand(server).find("-Z " + writer + "=/dev/zero -use-the-force-luke"), std::string::npos)
        << lastGrowisofsCommand(server);

    // setFormat: formatted with -force whatever the disc's state, then the
    // whole disc is written anew.
    lines = burnTree(*c, "formatted", "new.txt", {"setMedium DVD+RW", "setFormat"});
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    for (const char* word : {"HINT writer reserved", "HINT dvd-format started", "HINT growisofs started",
                             "HINT fixating", "HINT percentDone 100"})
        EXPECT_TRUE(hasLine(lines, word)) << word << "\n" << joinLines(lines);
    // However quickly the drive formats, the format ends at 100 %.
    std::vector<std::string> percentages = formatPercentages(lines);
    ASSERT_FALSE(percentages.empty()) << joinLines(lines);
    EXPECT_EQ(percentages.back(), "100.000000") << joinLines(lines);
    EXPECT_TRUE(hasPrefix(lines, "HINT KByte ")) << joinLines(lines);
    EXPECT_TRUE(hasPrefix(lines, "HINT capacity 4590208 4590208 ")) << joinLines(lines);
    std::string log = serverLog(server);
    EXPECT_EQ(lastRun(server, ServerInstance::toolProgram("dvd+rw-format")), "-force " + writer);
    EXPECT_NE(lastGrowisofsCommand(server).find("-Z " + writer + " -use-the-force-luke=notray,tty"), std::string::npos)
        << lastGrowisofsCommand(server);
    std::string listing = isoListing(world.image(1));
    EXPECT_NE(listing.find("/new.txt"), std::string::npos) << listing;
    EXPECT_EQ(captureShell("isoinfo -R -i '" + world.image(1) + "' -x /new.txt 2>/dev/null"), "contents of new.txt");
}

TEST(DVD, ABlankDVDPlusRWIsFormattedWithoutForce)
{
    ServerInstance server;
    DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 DVD+RW"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    auto lines = burnTree(*c, "fresh", "fresh.txt", {"setMedium DVD+RW"});
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT dvd-format started")) << joinLines(lines);
    // A list of exactly one element, the bare device: the disc is formatted once and without
    // -force, unlike the run after setFormat.
    EXPECT_EQ(formatRuns(server), std::vector<std::string>{writer});
    EXPECT_NE(isoListing(world.image(1)).find("/fresh.txt"), std::string::npos);
}

TEST(DVD, DVDRFirstSessionWithZSecondWithMReadBackAsTheLastSession)
{
    ServerInstance server;
    DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 DVD-R"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    auto lines = burnTree(*c, "first", "one.txt", {"setMedium DVD-R", "setVerify"});
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_NE(lastGrowisofsCommand(server).find("-Z " + writer + " -use-the-force-luke=notray"), std::string::npos)
        << lastGrowisofsCommand(server);
    EXPECT_TRUE(hasLine(lines, "HINT verifying")) << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT fixating")) << joinLines(lines);

    lines = burnTree(*c, "second", "two.txt", {"setMedium DVD-R", "setVerify"});
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    // The same disc is still in the drive and now holds a session, so growisofs must append with
    // -M; -Z would begin an initial session.
    EXPECT_NE(lastGrowisofsCommand(server).find("-M " + writer + " -use-the-force-luke=notray"), std::string::npos)
        << lastGrowisofsCommand(server);
    EXPECT_NE(serverLog(server).find(" MB already in use"), std::string::npos);
    // The second session holds both files.
    std::string status = world.status(1);
    std::smatch m;
    // Captures the number between "[2:" and "+" in the drive's status: "[2:5000+300" would give
    // 5000.
    ASSERT_TRUE(std::regex_search(status, m, std::regex("\\[2:([0-9]+)\\+"))) << status;
    // The -T option tells isoinfo at which sector the session starts. Without it the first
    // session's directory would be read, which knows nothing of two.txt.
    std::string listing = isoListing(world.image(1), "-T " + m[1].str());
    EXPECT_NE(listing.find("/one.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/two.txt"), std::string::npos) << listing;
}

// A write-once DVD is closed as a CD is when the job says setCloseCD and
// its burnSession does not say multi: growisofs closes it with -dvd-compat.
TEST(DVD, AWriteOnceDVDIsClosedUnlessTheJobIsMultisession)
{
    struct Case {
        const char* kind;
        std::string words;
        const char* state;
    };
    for (const Case& k : {Case{"DVD+R", "", "closed"}, Case{"DVD+R", "multi", "appendable"},
                          Case{"DVD-R", "", "closed"}, Case{"DVD-R", "multi", "appendable"}}) {
        SCOPED_TRACE(std::string(k.kind) + " " + k.words);
        OneDiscServer one(k.kind);
        ServerInstance& server = one.server;
        DiscWorld& world = one.world;
        auto c = loggedIn(server);
        auto lines = burnTree(*c, "once", "once.txt", {std::string("setMedium ") + k.kind, "setCloseCD"}, k.words);
        ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
        bool closing = k.words.empty();
        EXPECT_EQ(lastGrowisofsCommand(server).find(" -dvd-compat") != std::string::npos, closing)
            << lastGrowisofsCommand(server);
        std::string status = world.status(1);
        EXPECT_NE(status.find(std::string("medium ") + k.kind + " " + k.state), std::string::npos) << status;
        EXPECT_TRUE(hasLine(lines, "HINT fixating")) << joinLines(lines);
        EXPECT_NE(isoListing(world.image(1)).find("/once.txt"), std::string::npos);
    }
}

TEST(DVD, AnImageIsWrittenWithZAndTheDeviceEqualsItsPath)
{
    ServerInstance server;
    DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 DVD-R"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    TempDir tmp("dvd-image");
    // This holds the bytes of the image, not its path, because they are uploaded as a track.
    std::string iso = readFile(makeISO(tmp, "img", "inside.txt", "in the image"));
    EXPECT_EQ(c->reply("newSession image"), "OK ");
    EXPECT_EQ(c->reply("setMedium DVD-R"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putTrack iso " + std::to_string(iso.size()), iso)), "OK track stored");
    auto lines = c->command("burnSession", 120);
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    std::string command = lastGrowisofsCommand(server);
    // The closing $ requires that nothing follows the last option: a finished image needs no
    // mkisofs options or source directory.
    EXPECT_TRUE(std::regex_search(command, std::regex("-Z " + writer + "=/[^ ]*\\.iso -use-the-force-luke=notray$")))
        << command;
    EXPECT_NE(isoListing(world.image(1)).find("/inside.txt"), std::string::npos);
}

TEST(DVD, UnableToOpenIsTriedThreeTimesInAll)
{
    ServerInstance server;
    DiscWorld world(server);
    // Drive 1 gets its discs by autoload here, as the second burn follows a removal with no insert
    // in between.
    ASSERT_EQ(world.run("autoload 1 DVD-R 2"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);

    // Busy twice: the third run writes.
    ASSERT_EQ(world.run("fault 1 unabletoopen 2"), 0);
    auto lines = burnTree(*c, "busy", "busy.txt", {"setMedium DVD-R"});
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(linesStarting(lines, "HINT growisofs started").size(), 3u) << joinLines(lines);
    EXPECT_NE(isoListing(world.image(1)).find("/busy.txt"), std::string::npos);

    // Busy three times: the write fails with the server's message.
    ASSERT_EQ(world.run("remove 1"), 0);
    ASSERT_EQ(world.run("fault 1 unabletoopen 3"), 0);
    lines = burnTree(*c, "busier", "busier.txt", {"setMedium DVD-R"});
    EXPECT_EQ(finalLine(lines), "ERR unable to open " + writer) << joinLines(lines);
    // Three faults use up all three runs. The count also shows that no fourth run is tried.
    EXPECT_EQ(linesStarting(lines, "HINT growisofs started").size(), 3u) << joinLines(lines);
}

TEST(DVD, ADiscTooSmallAndAWriteErrorFailWithTheToolsText)
{
    ServerInstance server;
    DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 DVD-R capacity=100"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    TempDir tmp("dvd-full");
    // The file alone needs 147 blocks of 2048 bytes (300000 / 2048 is about 146.5), more than the
    // 100 on the disc.
    std::string iso = readFile(makeISO(tmp, "big", "big.txt", std::string(300000, 'x')));
    EXPECT_EQ(c->reply("newSession big"), "OK ");
    EXPECT_EQ(c->reply("setMedium DVD-R"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putTrack iso " + std::to_string(iso.size()), iso)), "OK track stored");
    auto lines = c->command("burnSession", 120);
    // The needed block count is left open, since it depends on the image genisoimage makes.
    EXPECT_TRUE(std::regex_match(finalLine(lines),
                                 std::regex("ERR :-\\( " + writer + ": 100 blocks are free, [0-9]+ to be written!")))
        << joinLines(lines);

    // growisofs reports a write error with exit code 5: a failure, with the
    // drive's reason.
    ASSERT_EQ(world.run("insert 1 DVD-R"), 0);
    ASSERT_EQ(world.run("fault 1 writeerror"), 0);
    EXPECT_EQ(c->reply("newSession error"), "OK ");
    EXPECT_EQ(c->reply("setMedium DVD-R"), "OK ");
    uploadFile(*c, "three-megabytes.bin", std::string(3 << 20, 'e'));  // it fails after the first MB
    lines = c->command("burnSession", 120);
    // The failing block address is not fixed: only the text before and after it is checked.
    EXPECT_EQ(finalLine(lines).rfind("ERR :-[ WRITE@LBA=", 0), 0u) << joinLines(lines);
    EXPECT_NE(finalLine(lines).find("failed with SK=3h/WRITE ERROR]"), std::string::npos) << joinLines(lines);
}

// Without setMedium the kind of DVD comes from dvd+rw-mediainfo alone: a
// DVD+R is written as it is, a blank DVD-RW is formatted first.
// The simulation's own configuration finds the simulated DVDs: no path to
// the simulator's dvd+rw-mediainfo needs to be set.
TEST(DVD, ADefaultSimulationSeesTheDVD)
{
    ServerInstance server;
    DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 DVD-R"), 0);
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startDiscServer(server, world);
    auto c = loggedIn(server);
    auto lines = burnTree(*c, "dvd", "dvd.txt", {"setMedium DVD-R"});
    ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_FALSE(hasPrefix(lines, "901 ")) << joinLines(lines);
    EXPECT_NE(isoListing(world.image(1)).find("/dvd.txt"), std::string::npos);
    EXPECT_FALSE(toolRuns(server, ServerInstance::toolProgram("dvd+rw-mediainfo")).empty()) << serverLog(server);
}

TEST(DVD, TheMediumKindAndStateComeFromMediainfo)
{
    struct Case {
        const char* kind;
        bool formatted;
    };
    for (Case k : {Case{"DVD+R", false}, Case{"DVD-RW", true}}) {
        SCOPED_TRACE(k.kind);
        OneDiscServer one(k.kind);
        ServerInstance& server = one.server;
        DiscWorld& world = one.world;
        auto c = loggedIn(server);
        auto lines = burnTree(*c, "any", "any.txt");
        ASSERT_EQ(finalLine(lines), "OK cdrecord success") << joinLines(lines);
        std::vector<std::string> formats = formatRuns(server);
        EXPECT_EQ(formats.empty() ? "" : formats[0], k.formatted ? writer : "");
        EXPECT_NE(lastGrowisofsCommand(server).find("-Z " + writer), std::string::npos) << lastGrowisofsCommand(server);
        EXPECT_NE(isoListing(world.image(1)).find("/any.txt"), std::string::npos);
    }
}
