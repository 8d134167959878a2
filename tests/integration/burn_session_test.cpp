// burnSession end to end: the real server, the real genisoimage, the drive
// simulator at time scale 0. What lands on the simulated disc is read back
// with isoinfo and the verifier.

#include <unistd.h>

#include <fstream>
#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

struct World {
    ServerInstance& server;
    std::string sim;
    explicit World(ServerInstance& s)
        : server(s), sim("env " + s.shellEnvironment() + " " + ServerInstance::binary("drivesim"))
    {
        EXPECT_EQ(runShell(sim + " init --timescale 0 >/dev/null"), 0);
    }
    int run(const std::string& args) { return runShell(sim + " " + args + " >/dev/null 2>&1"); }
    std::string out(const std::string& args) { return captureShell(sim + " " + args + " 2>&1"); }
    std::string image(int drive)
    {
        std::string path = out("image " + std::to_string(drive));
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        return path;
    }
};

// A caller's list replaces the default instead of adding to it, so a test that passes other
// settings must repeat ejectOnDone=off if it wants to look at the disc in the drive afterwards.
void startBurnServer(ServerInstance& server, const std::vector<std::string>& more = {"ejectOnDone=off"})
{
    std::vector<std::string> lines = ServerInstance::withSimulatedMkisofs({"ejectOnReservation=off", "waitForCD=1"});
    lines.insert(lines.end(), more.begin(), more.end());
    // A disc that does not come is given up after a few seconds, not minutes.
    server.setEnv("DORizuverReservationTick", "1");
    server.setEnv("DORizuverReservationMinute", "5");
    // Comes last because a process receives its environment when it is launched.
    startServer(server, lines);
}

// args is joined directly to the command word and needs its own leading blank, as in " multi". The
// result is the last reply line, or "" if none came, which matches no expected reply. *all is
// overwritten, so a reused vector holds the latest burn only.
std::string burn(ProtocolClient& c, std::vector<std::string>* all = nullptr, const std::string& args = "")
{
    auto lines = c.command("burnSession" + args, 120);
    if (all)
        *all = lines;
    return lines.empty() ? "" : lines.back();
}

// Compares whole lines. For lines that carry a changing value the tests use rfind(prefix, 0) == 0
// instead.
bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

void uploadTree(ProtocolClient& c)
{
    // Needed for the checks that look for the long, mixed-character names with isoinfo -R.
    EXPECT_EQ(c.reply("setRockRidge"), "OK ");
    EXPECT_EQ(c.reply("setJoliet"), "OK ");
    // Names travel percent-encoded (%20 is a blank, %C3%A9 is é in UTF-8), and the number after
    // the name must be the exact byte count of the data: 11 for "hello world".
    EXPECT_EQ(finalOf(withBytes(c, "putFile /read%20me.txt 11 644 1000000000", "hello world")), "OK file stored");
    std::string data(200000, 'd');
    // The pattern repeats every 251 bytes, which does not divide a 2048-byte sector: the next
    // sector starts 2048 % 251 = 40 places further on. Neighbouring sectors thus differ, and a
    // swapped or repeated one shows up in a comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 % 251);
    EXPECT_EQ(finalOf(withBytes(c, "putFile /d%C3%A9j%C3%A0/data.bin 200000 600 1100000000", data)), "OK file stored");
    EXPECT_EQ(c.reply("mkdir /empty%20dir 755 1200000000"), "OK directory created");
}

}  // namespace

TEST(BurnSession, DataTreeOnTheFlyIsOnTheDiscAndVerifies)
{
    ServerInstance server;
    World world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    startBurnServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession tree"), "OK ");
    uploadTree(*c);
    EXPECT_EQ(c->reply("setVerify"), "OK ");
    std::vector<std::string> lines;
    ASSERT_EQ(burn(*c, &lines), "OK cdrecord success") << joinLines(lines);
    for (const char* word : {"HINT writer reserved", "HINT CD detected", "HINT making image", "HINT image ready",
                             "HINT cdrecord started", "HINT verifying"})
        EXPECT_TRUE(hasLine(lines, word)) << word << "\n" << joinLines(lines);
    bool percent = false;
    for (const std::string& l : lines)
        percent |= l.rfind("HINT percentDone", 0) == 0 || l.rfind("HINT Track 01:", 0) == 0;
    EXPECT_TRUE(percent) << joinLines(lines);

    // The disc holds the tree (Rock Ridge names with blanks and UTF-8).
    std::string image = world.image(1);
    std::string listing = captureShell("isoinfo -R -f -i '" + image + "' 2>/dev/null");
    EXPECT_NE(listing.find("/read me.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/déjà/data.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/empty dir"), std::string::npos) << listing;
    std::string readBack = captureShell("isoinfo -R -i '" + image + "' -x '/read me.txt' 2>/dev/null");
    EXPECT_EQ(readBack, "hello world");
    // And the verifier passes it against the uploaded tree.
    std::string tree = server.path("spool/bob-tree/track001");
    int status = -1;
    std::string verified = captureShell(
        "env " + server.shellEnvironment() + " " + ServerInstance::binary("DEZovivuv-dummy") + " '" + tree + "' 1 2>&1",
        &status);
    EXPECT_EQ(status, 0) << verified;
}

TEST(BurnSession, ThreeCopiesOnTwoWritersAndAFailedCopy)
{
    ServerInstance server;
    World world(server);
    ASSERT_EQ(world.run("autoload 1 CD-R 6"), 0);
    // Three copies on two writers mean that at least one writer needs a second disc, hence
    // autoloaders and ejectOnDone=on.
    ASSERT_EQ(world.run("autoload 2 CD-R 6"), 0);
    startBurnServer(server, {"ejectOnDone=on"});
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession copies"), "OK ");
    uploadTree(*c);
    EXPECT_EQ(c->reply("setCopies 3"), "OK ");
    std::vector<std::string> lines;
    ASSERT_EQ(burn(*c, &lines), "OK cdrecord success") << joinLines(lines);
    std::string log = readFile(server.path("log/log")) + server.output();
    // The closing bracket belongs to the search text: without it "copy 1" would also match "copy
    // 10".
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(log.find("cdrecord success (copy " + std::to_string(n) + ")"), std::string::npos) << n;
    EXPECT_EQ(log.find("cdrecord success (copy 4)"), std::string::npos);

    // A write error on the first writer fails that copy with the tool's
    // message and frees the writer: the next job gets it again.
    ASSERT_EQ(world.run("fault 1 writeerror"), 0);
    EXPECT_EQ(c->reply("newSession fault"), "OK ");
    uploadTree(*c);
    std::string final = burn(*c, &lines);
    EXPECT_EQ(final.rfind("ERR ", 0), 0u) << joinLines(lines);
    EXPECT_NE(final.find("error"), std::string::npos) << final;
    EXPECT_EQ(c->reply("newSession again"), "OK ");
    uploadTree(*c);
    EXPECT_EQ(burn(*c, &lines), "OK cdrecord success") << joinLines(lines);
}

// The fixation outlasts its expected time and then stays silent: the
// silence limit (shortened here to 6 seconds) ends it, not the drive.
TEST(BurnSession, AFixationThatHangsFailsWithTheTimeOut)
{
    if (ServerInstance::withRealTools())
        GTEST_SKIP() << "the hanging fixation is the simulator's cdrecord";
    ServerInstance server;
    World world(server);
    for (int w : {1, 2}) {
        ASSERT_EQ(world.run("insert " + std::to_string(w) + " CD-R"), 0);
        ASSERT_EQ(world.run("fault " + std::to_string(w) + " fixatehang 12"), 0);
    }
    server.setEnv("DORizuverFixationSilence", "6");
    // At speed 48 a CD-R is expected to fixate in 4 seconds.
    startBurnServer(server, {"ejectOnDone=off", "defaultSpeed=48"});
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession hang"), "OK ");
    uploadTree(*c);
    std::vector<std::string> lines;
    EXPECT_EQ(burn(*c, &lines), "ERR cdrecord timeout") << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT fixating")) << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT percentDone 100")) << joinLines(lines);
}

// With an autoloader every job takes one blank, and only the discs the jobs
// wrote come out: the verification reads the written disc where it is, for
// a reload would hand it to the loader.
TEST(BurnSession, AnAutoloaderKeepsItsBlanksAndTheDiscsAreVerified)
{
    ServerInstance server;
    World world(server);
    for (int w : {1, 2})
        ASSERT_EQ(world.run("autoload " + std::to_string(w) + " CD-R 4"), 0);
    // The trays are opened for each job, as they are by default.
    server.setEnv("DORizuverReservationTick", "1");
    server.setEnv("DORizuverReservationMinute", "5");
    startServer(server,
                ServerInstance::withSimulatedMkisofs({"waitForCD=1", "ejectOnDone=on", "ejectOnReservation=on"}));
    auto c = loggedIn(server);
    // The discs the loader took out: written ones and blank ones.
    auto taken = [&](size_t& written, size_t& blank) {
        std::string out = captureShell("cat '" + server.path("sim/output") + "'/*.txt 2>/dev/null");
        written = blank = 0;
        for (size_t at = 0; (at = out.find("\nstatus ", at)) != std::string::npos; ++at)
            ++(out.compare(at, 13, "\nstatus blank") == 0 ? blank : written);
        return out;
    };
    size_t written = 0, blank = 0, blankAfterFirst = 0;
    for (const char* session : {"first", "second", "third"}) {
        SCOPED_TRACE(session);
        EXPECT_EQ(c->reply(std::string("newSession ") + session), "OK ");
        uploadTree(*c);
        EXPECT_EQ(c->reply("setVerify"), "OK ");
        std::vector<std::string> lines;
        ASSERT_EQ(burn(*c, &lines), "OK cdrecord success") << joinLines(lines);
        EXPECT_TRUE(hasLine(lines, "HINT verifying")) << joinLines(lines);
        if (std::string(session) == "first")
            taken(written, blankAfterFirst);
    }
    // The first opening of the tray shows that the drive has a loader (and
    // may cost the blank it held); from then on no blank is lost.
    std::string out = taken(written, blank);
    EXPECT_EQ(written, 3u) << out;
    EXPECT_LE(blankAfterFirst, 1u) << out;
    EXPECT_EQ(blank, blankAfterFirst) << out;
}

// A write that fails without a SCSI error ends with what cdrecord said, or
// with how it ended when it said nothing.
TEST(BurnSession, AFailedWriteTellsWhatTheToolSaid)
{
    if (ServerInstance::withRealTools())
        GTEST_SKIP() << "the faults are the simulator's cdrecord";
    struct Case {
        const char* fault;
        const char* reply;
    } cases[] = {
        {"fixateerror", "ERR Cannot fixate disk."},
        {"kill", "ERR cdrecord was killed (signal 9)"},
    };
    ServerInstance server;
    World world(server);
    ASSERT_EQ(world.run("autoload 1 CD-R 4"), 0);
    ASSERT_EQ(world.run("autoload 2 CD-R 4"), 0);
    startBurnServer(server, {"ejectOnDone=on"});
    auto c = loggedIn(server);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        for (int w : {1, 2})
            ASSERT_EQ(world.run("fault " + std::to_string(w) + " " + k.fault), 0);
        EXPECT_EQ(c->reply(std::string("newSession ") + k.fault), "OK ");
        std::string data(3 * 1048576, 'x');
        EXPECT_EQ(finalOf(withBytes(*c, "putFile /big.bin " + std::to_string(data.size()) + " 644 0", data)),
                  "OK file stored");
        std::vector<std::string> lines;
        EXPECT_EQ(burn(*c, &lines), k.reply) << joinLines(lines);
        for (int w : {1, 2})
            ASSERT_EQ(world.run("fault " + std::to_string(w) + " clear"), 0);
    }
}

// A first track that is there but cannot be looked at (a link to a file
// gone since) is burned as far as it goes, and its record says "?".
TEST(BurnSession, AFirstTrackThatCannotBeExaminedIsRecordedAsUnknown)
{
    ServerInstance server;
    World world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    ASSERT_EQ(world.run("insert 2 CD-R"), 0);
    startBurnServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession gone"), "OK ");
    EXPECT_EQ(c->reply("closeSession"), "OK ");
    ASSERT_EQ(::symlink(server.path("no-such-image.iso").c_str(), server.path("spool/bob-gone/track001.iso").c_str()),
              0);
    EXPECT_EQ(joinLines(c->command("openSession gone")).rfind("HINT files", 0), 0u);
    std::vector<std::string> lines;
    std::string final = burn(*c, &lines);
    EXPECT_EQ(final.rfind("ERR ", 0), 0u) << joinLines(lines);
    EXPECT_NE(final, "ERR empty session");
    std::string records = readFile(server.path("log/sessions"));
    std::istringstream in(records);
    std::vector<std::string> fields;
    for (std::string w; in >> w;)
        fields.push_back(w);
    ASSERT_EQ(fields.size(), 8u) << records;
    EXPECT_EQ(fields[6], "?") << records;
}

TEST(BurnSession, AudioImageAndEmptySessions)
{
    ServerInstance server;
    World world(server);
    ASSERT_EQ(world.run("autoload 1 CD-R 3"), 0);
    // Leaves drive 1 as the one with discs, since the status and image checks below look only
    // there.
    ASSERT_EQ(world.run("autoload 2 off"), 0);
    startBurnServer(server, {"ejectOnDone=off", "MP3decoding=on", "oggDecoding=on"});
    auto c = loggedIn(server);

    EXPECT_EQ(c->reply("newSession empty"), "OK ");
    EXPECT_EQ(burn(*c), "ERR empty session");

    // A WAV, an MP3 and an Ogg upload of about 2 s each: an audio disc with
    // three tracks, each padded by cdrecord to the shortest it writes, 4 s
    // (300 sectors).
    TempDir tmp("burn-audio");
    // Two seconds at 44100 Hz are 88200 stereo samples, or 150 sectors of 588 samples each. That
    // is below the 300-sector minimum, so the expected length does not depend on small differences
    // in the decoded MP3 and Ogg lengths.
    ASSERT_EQ(runShell("sox -n -r 44100 -c 2 -b 16 '" + tmp.file("a.wav") + "' synth 2 sine 440"), 0);
    ASSERT_EQ(runShell("lame --quiet '" + tmp.file("a.wav") + "' '" + tmp.file("a.mp3") + "'"), 0);
    ASSERT_EQ(runShell("oggenc -Q '" + tmp.file("a.wav") + "' -o '" + tmp.file("a.ogg") + "'"), 0);
    EXPECT_EQ(c->reply("newSession audio"), "OK ");
    for (const char* kind : {"wav", "mp3", "ogg"}) {
        std::string bytes = readFile(tmp.file(std::string("a.") + kind));
        EXPECT_EQ(finalOf(withBytes(*c, std::string("putTrack ") + kind + " " + std::to_string(bytes.size()), bytes)),
                  "OK track stored")
            << kind;
    }
    std::vector<std::string> lines;
    ASSERT_EQ(burn(*c, &lines), "OK cdrecord success") << joinLines(lines);
    std::string status = world.out("status 1");
    const std::regex audioTrack("\\+([0-9]+) audio\\]");
    int tracks = 0;
    // The iterator refers to both status and audioTrack, so both must be named objects that
    // outlive the loop.
    for (auto it = std::sregex_iterator(status.begin(), status.end(), audioTrack); it != std::sregex_iterator(); ++it) {
        ++tracks;
        EXPECT_EQ(std::stoi((*it)[1].str()), 300) << status;
    }
    EXPECT_EQ(tracks, 3) << status;
    ASSERT_EQ(world.run("remove 1"), 0);  // the autoloader puts a blank disc in

    // An uploaded ISO image is written as it is.
    ASSERT_EQ(runShell("mkdir -p '" + tmp.file("t") + "' && echo image > '" + tmp.file("t/x.txt") +
                       "' && genisoimage -quiet -R -o '" + tmp.file("x.iso") + "' '" + tmp.file("t") + "'"),
              0);
    std::string iso = readFile(tmp.file("x.iso"));
    EXPECT_EQ(c->reply("newSession image"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putTrack iso " + std::to_string(iso.size()), iso)), "OK track stored");
    ASSERT_EQ(burn(*c, &lines), "OK cdrecord success") << joinLines(lines);
    std::string listing = captureShell("isoinfo -R -f -i '" + world.image(1) + "' 2>/dev/null");
    EXPECT_NE(listing.find("/x.txt"), std::string::npos) << listing;
}

TEST(BurnSession, SecondSessionOnAMultisessionDisc)
{
    ServerInstance server;
    World world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    startBurnServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession first"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /one.txt 3 644 1000000000", "one")), "OK file stored");
    EXPECT_EQ(c->reply("setRockRidge"), "OK ");
    std::vector<std::string> lines;
    ASSERT_EQ(burn(*c, &lines, " multi"), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(c->reply("newSession second"), "OK ");
    EXPECT_EQ(c->reply("setRockRidge"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /two.txt 3 644 1000000000", "two")), "OK file stored");
    ASSERT_EQ(burn(*c, &lines, " multi"), "OK cdrecord success") << joinLines(lines);
    bool msinfo = false;
    for (const std::string& l : lines)
        msinfo |= l.rfind("HINT msinfo ", 0) == 0;
    EXPECT_TRUE(msinfo) << joinLines(lines);
    // The last session continues the first: both files are in it.
    std::string status = world.out("status 1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(status, m, std::regex("sessions 2 \\[1:0\\+[0-9]+\\] \\[2:([0-9]+)\\+"))) << status;
    std::string listing = captureShell("isoinfo -R -f -T " + m[1].str() + " -i '" + world.image(1) + "' 2>/dev/null");
    EXPECT_NE(listing.find("/one.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/two.txt"), std::string::npos) << listing;
}

TEST(BurnSession, DiscTooFullForAnotherSessionIsClosed)
{
    ServerInstance server;
    World world(server);
    // Room for the first session's lead-in and the data, not for a second one.
    ASSERT_EQ(world.run("insert 1 CD-R capacity=11700"), 0);
    startBurnServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession full"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /one.txt 3 644 1000000000", "one")), "OK file stored");
    std::vector<std::string> lines;
    // Asks for multi, so the closing checked below is the server's answer to the lack of room, not
    // to the request.
    ASSERT_EQ(burn(*c, &lines, " multi"), "OK cdrecord success") << joinLines(lines);
    EXPECT_TRUE(hasLine(lines, "HINT CD was closed")) << joinLines(lines);
    std::string status = world.out("status 1");
    EXPECT_NE(status.find("closed"), std::string::npos) << status;
}

TEST(BurnSession, ProgressArrivesWhileTheToolRuns)
{
    ServerInstance server;
    World world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    // Replaces the scale of 0 set by World, at which the write would be over too quickly to show
    // any spread.
    ASSERT_EQ(world.run("timescale 0.1"), 0);
    startBurnServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession slow"), "OK ");
    std::string data(4 * 1024 * 1024, 'x');
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /big.bin " + std::to_string(data.size()) + " 644 1000000000", data)),
              "OK file stored");
    // send, not command: command hands over the lines only once the job has ended, when their
    // arrival times are lost.
    c->send("burnSession");
    // Each percentDone line is stamped when it arrives: the values rise in
    // several steps spread over the write, not all at its end.
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> percents;
    std::string final;
    while (auto line = c->readLine(120)) {
        // The prefix is 17 characters long, so the number starts at offset 17; atoi drops any
        // fraction. Beyond 1000 entries lines are still read but no longer stored.
        if (line->rfind("HINT percentDone ", 0) == 0 && percents.size() < 1000)
            percents.emplace_back(std::atoi(line->c_str() + 17), std::chrono::steady_clock::now());
        // Stops here so that only progress from the write is measured; the remaining replies stay
        // unread for readUntilFinal at the end.
        if (line->rfind("HINT fixating", 0) == 0)
            break;
        if (ProtocolClient::isFinal(*line)) {
            final = *line;
            break;
        }
    }
    ASSERT_EQ(final, "") << "ended before fixating: " << final;
    std::set<int> distinct;
    for (auto& p : percents)
        distinct.insert(p.first);
    EXPECT_GE(distinct.size(), 3u);
    // Must be fatal: front() and back() on an empty vector are undefined.
    ASSERT_FALSE(percents.empty());
    // Lines held back and delivered in one burst would have nearly equal stamps, however many
    // distinct values they carried.
    EXPECT_GT(percents.back().second - percents.front().second, std::chrono::milliseconds(200));
    EXPECT_EQ(finalOf(c->readUntilFinal(120)), "OK cdrecord success");
}
