// The spool after the server was killed (or stopped) in the middle of
// uploads: the restarted store counts what is on disk, a reopened session
// goes on after its last track, temporary sessions are gone, and the quota
// holds again.

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "disc_world.h"
#include "store_support.h"

using namespace storetest;

namespace {

struct Walk {
    int files = 0;
    int tracks = 0;
    long kilobytes = 0;
};

void walkTree(const std::string& path, Walk& w)
{
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr)
        return;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st = lstatOf(path + "/" + name);
        if (S_ISDIR(st.st_mode)) {
            walkTree(path + "/" + name, w);
        } else {
            ++w.files;
            if (S_ISREG(st.st_mode))
                w.kilobytes += (st.st_size + 1023) / 1024;
        }
    }
    ::closedir(d);
}

// What a session directory holds: its tracks, the files in its data tracks
// and every file's length in whole KB.
Walk walkSession(const std::string& dir)
{
    Walk w;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return w;
    while (struct dirent* e = ::readdir(d)) {
        int number = 0;
        if (std::sscanf(e->d_name, "track%d", &number) != 1)
            continue;
        w.tracks = std::max(w.tracks, number);
        std::string path = dir + "/" + e->d_name;
        struct stat st = lstatOf(path);
        if (S_ISDIR(st.st_mode))
            walkTree(path, w);
        else if (S_ISREG(st.st_mode))
            w.kilobytes += (st.st_size + 1023) / 1024;
    }
    ::closedir(d);
    return w;
}

// The names in a directory, without the hidden ones.
std::vector<std::string> visibleNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::vector<std::string> spoolEntries(const ServerInstance& server) { return visibleNames(server.path("spool")); }

long spoolKilobytes(const ServerInstance& server)
{
    long total = 0;
    for (const std::string& name : spoolEntries(server))
        total += walkSession(server.path("spool/" + name)).kilobytes;
    return total;
}

// The total of the store the server built at its `start`-th start, from
// the line the store logs (the port opens before the store is built).
long storeTotal(const ServerInstance& server, int start)
{
    std::regex line("sessionsTotal=[0-9]+, sizeInKBytes = ([0-9]+),");
    for (int i = 0; i < 200; ++i) {
        std::string out = server.output();
        int n = 0;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
            if (++n == start)
                return std::stol((*it)[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Starts an upload of `size` bytes and sends only `sent` of them.
void partialUpload(ProtocolClient& c, const std::string& name, size_t size, size_t sent)
{
    c.send("putFile " + name + " " + std::to_string(size) + " 644 0");
    c.sendBytes(pattern(sent));
}

// Waits until the server has written at least `size` bytes of the file
// (it writes whole blocks of 1 MB as they fill, after what came with the
// command line).
bool waitForSize(const std::string& path, long size)
{
    for (int i = 0; i < 400; ++i) {
        if (lstatOf(path).st_size >= size)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

std::string temporaryDir(const ServerInstance& server)
{
    for (const std::string& name : spoolEntries(server))
        if (name[0] == ':')
            return name;
    return "";
}

class CrashRecovery : public ::testing::TestWithParam<int> {};

TEST_P(CrashRecovery, RestartCountsTheDiskReopensAfterTheLastTrackAndDropsTemporarySessions)
{
    const int signo = GetParam();
    ServerInstance server;
    startServer(server);
    const size_t mb = 1024 * 1024;

    // An earlier session, closed in good order, then reopened below.
    {
        auto c = loggedIn(server);
        EXPECT_EQ(c->reply("newSession old"), "OK ");
        EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.bin 300000 644 0", pattern(300000))), "OK file stored");
        EXPECT_EQ(c->reply("quit"), "OK ");
        EXPECT_TRUE(c->closedByPeer());
    }
    // Three uploads under way: the reopened session, a new named one with a
    // finished file and a half-sent one, and a temporary session.
    auto reopened = loggedIn(server);
    EXPECT_EQ(finalOf(reopened->command("openSession old")), "OK ");
    partialUpload(*reopened, "/more.bin", 3 * mb, 2 * mb);
    auto named = loggedIn(server);
    EXPECT_EQ(named->reply("newSession proj"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*named, "putFile /one.bin 50000 644 0", pattern(50000))), "OK file stored");
    partialUpload(*named, "/dir/two.bin", 3 * mb, 2 * mb + 4321);
    ProtocolClient anonymous(server.port());
    ASSERT_EQ(finalOf(anonymous.greeting()), "OK connected");
    EXPECT_EQ(anonymous.reply("newSession"), "OK ");
    partialUpload(anonymous, "/t.bin", 3 * mb, 2 * mb);

    const std::string old = server.path("spool/bob-old");
    const std::string proj = server.path("spool/bob-proj");
    ASSERT_TRUE(waitForSize(old + "/track002/more.bin", mb));
    ASSERT_TRUE(waitForSize(proj + "/track001/dir/two.bin", mb));
    std::string temporary = temporaryDir(server);
    ASSERT_NE(temporary, "");
    ASSERT_TRUE(waitForSize(server.path("spool/" + temporary + "/track001/t.bin"), mb));

    server.signal(signo);
    EXPECT_GE(server.waitExit(10), 0);
    if (signo == SIGTERM) {
        EXPECT_FALSE(fileExists(server.path("spool/" + temporary))) << "SIGTERM leaves the temporary session";
    }
    reopened->close();
    named->close();
    anonymous.close();

    server.start();
    // The scan first: the arguments of one call may be evaluated in any order.
    long scanned = storeTotal(server, 2);
    EXPECT_EQ(scanned, spoolKilobytes(server));
    EXPECT_FALSE(fileExists(server.path("spool/" + temporary)));
    Walk projOnDisk = walkSession(proj);
    Walk oldOnDisk = walkSession(old);
    EXPECT_EQ(projOnDisk.files, 2);
    EXPECT_EQ(oldOnDisk.tracks, 2);
    // The info files say what the directories hold.
    EXPECT_EQ(readFile(proj + "/DORizuver.info"),
              "sizeInKBytes=" + std::to_string(projOnDisk.kilobytes) + "\nfiles=2\ntracks=1\n");

    auto c = loggedIn(server);
    EXPECT_EQ(joinLines(c->command("openSession proj")), "HINT files 2\nHINT tracks 1\nOK \n");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /next.bin 5 644 0", "12345")), "OK file stored");
    EXPECT_TRUE(isFile(proj + "/track002/next.bin")) << "the next upload starts a new track";
    EXPECT_EQ(readFile(proj + "/track001/one.bin"), pattern(50000));
    EXPECT_EQ(joinLines(c->command("openSession old")), "HINT files 2\nHINT tracks 2\nOK \n");
    EXPECT_EQ(c->reply("quit"), "OK ");
    EXPECT_TRUE(c->closedByPeer());
    EXPECT_EQ(server.stop(), 0);

    // A quota below what the spool holds: room is made before more is taken.
    long before = spoolKilobytes(server);
    ASSERT_GT(before, 2 * 1024);
    server.configLine("maxMBytesInSpoolDir=2");
    server.start();
    EXPECT_EQ(storeTotal(server, 3), before);
    auto d = loggedIn(server);
    EXPECT_EQ(d->reply("newSession fresh"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*d, "putFile /f 3 644 0", "abc")), "OK file stored");
    EXPECT_TRUE(server.waitForLog("maxSizeInKBytes = 2048"));
    EXPECT_LE(spoolKilobytes(server), 2 * 1024);
    EXPECT_EQ(readFile(server.path("spool/bob-fresh/track001/f")), "abc");
}

std::string signalName(const ::testing::TestParamInfo<int>& info)
{
    return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashRecovery, ::testing::Values(SIGKILL, SIGTERM), signalName);

// Reads lines until one starts with `prefix` (or the final reply comes).
bool readUntilPrefix(ProtocolClient& c, const std::string& prefix, std::vector<std::string>& lines)
{
    while (auto line = c.readLine(60)) {
        lines.push_back(*line);
        if (line->rfind(prefix, 0) == 0)
            return true;
        if (ProtocolClient::isFinal(*line))
            return false;
    }
    return false;
}

// The writer a job ran on, as its "INFO The CD-writer No. N" line tells.
std::string writerLine(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        if (l.rfind("INFO The CD-writer No. ", 0) == 0)
            return l.substr(0, std::strlen("INFO The CD-writer No. ") + 1);
    return "";
}

int verifyAgainst(ServerInstance& server, const std::string& tree, int drive)
{
    int status = -1;
    captureShell("env " + server.shellEnvironment() + " " + ServerInstance::binary("DEZovivuv-dummy") + " '" + tree +
                     "' " + std::to_string(drive) + " 2>&1",
                 &status);
    return status;
}

// The records of running tools the server keeps in the spool directory.
std::vector<std::string> toolRecords(const ServerInstance& server) { return visibleNames(server.path("spool/.tools")); }

// A server that goes while cdrecord writes (the drive does not answer for a
// few seconds) takes cdrecord along: the next disc on that writer is what
// the next job wrote, also after the time the drive would have woken up.
class OrphanedTool : public ::testing::TestWithParam<int> {};

TEST_P(OrphanedTool, AToolOfAServerThatWentDoesNotWriteIntoTheNextDisc)
{
    using Clock = std::chrono::steady_clock;
    const size_t size = 3 * 1024 * 1024;
    ServerInstance server;
    disctest::DiscWorld world(server);
    ASSERT_EQ(world.run("autoload 1 CD-R 4"), 0);
    ASSERT_EQ(world.run("fault 1 hang 6"), 0);
    disctest::startDiscServer(server, world);
    auto first = loggedIn(server);
    EXPECT_EQ(first->reply("newSession first"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*first, "putFile /first.bin " + std::to_string(size) + " 644 0", pattern(size, 1))),
              "OK file stored");
    first->send("burnSession");
    std::vector<std::string> lines;
    ASSERT_TRUE(readUntilPrefix(*first, "HINT Track 01:", lines)) << joinLines(lines);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the hang
    server.signal(GetParam());
    auto gone = Clock::now();
    EXPECT_GE(server.waitExit(10), 0);
    first.reset();
    // Killed, the server kept records of the tools at work (cdrecord, and
    // mkisofs feeding it). Terminated, it ends its tools itself, and the job
    // may collect them, and drop their records, before the process is gone.
    if (GetParam() == SIGKILL) {
        EXPECT_FALSE(toolRecords(server).empty());
    }

    server.start();
    auto second = loggedIn(server);
    // That cdrecord is gone, and so is its record.
    EXPECT_EQ(toolRecords(server).size(), 0u);
    EXPECT_EQ(second->reply("newSession second"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*second, "putFile /first.bin " + std::to_string(size) + " 644 0", pattern(size, 2))),
              "OK file stored");
    std::vector<std::string> burned = second->command("burnSession", 120);
    ASSERT_EQ(finalOf(burned), "OK cdrecord success") << joinLines(burned);
    EXPECT_EQ(writerLine(burned), "INFO The CD-writer No. 2") << joinLines(burned);
    ASSERT_EQ(verifyAgainst(server, server.path("spool/bob-second/track001"), 1), 0);
    // Past the hang: a cdrecord left over would go on writing now.
    std::this_thread::sleep_until(gone + std::chrono::seconds(8));
    EXPECT_EQ(verifyAgainst(server, server.path("spool/bob-second/track001"), 1), 0) << world.status(1);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrphanedTool, ::testing::Values(SIGKILL, SIGTERM), signalName);

// A cdrecord that does not listen to SIGTERM and leaves its work to a child
// that holds its output (a wrapper around the simulator's): a fixation that
// stays silent still ends the job with the time-out, not when the drive
// wakes up; and a server that ends while it fixates takes the child along
// (SIGTERM), or, killed, keeps the writer out of use while the child lives.
class StubbornTool : public ::testing::TestWithParam<int> {};

// Every process that works in the server's simulated world (the server
// itself once it is gone).
std::vector<pid_t> processesOfWorld(const ServerInstance& server)
{
    std::vector<pid_t> found;
    std::string mark = "DORizuverSimulation=" + server.path("sim");
    if (DIR* d = ::opendir("/proc")) {
        while (struct dirent* e = ::readdir(d)) {
            pid_t pid = std::atoi(e->d_name);
            if (pid <= 0 || pid == server.pid())
                continue;
            std::string env = '\0' + readFile("/proc/" + std::to_string(pid) + "/environ");
            std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
            size_t paren = stat.rfind(')');
            bool zombie = paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
            if (!zombie && env.find('\0' + mark + '\0') != std::string::npos)
                found.push_back(pid);
        }
        ::closedir(d);
    }
    return found;
}

TEST_P(StubbornTool, NeitherHangsTheJobNorOutlivesTheServer)
{
    using Clock = std::chrono::steady_clock;
    ServerInstance server;
    disctest::DiscWorld world(server);
    std::string wrapper = server.path("stubborn-cdrecord");
    writeFile(wrapper, "#!/bin/sh\ntrap '' TERM\nexec 3<&0\n'" + ServerInstance::binary("cdrecord-dummy") +
                           "' \"$@\" <&3 3<&- &\nwait $!\n");
    ::chmod(wrapper.c_str(), 0755);
    ASSERT_EQ(world.run("autoload 1 CD-R 4"), 0);
    ASSERT_EQ(world.run("fault 1 fixatehang 40"), 0);
    server.setEnv("DORizuverFixationSilence", "3");
    // At speed 48 a CD-R is expected to fixate in 4 seconds.
    disctest::startDiscServer(server, world, {"cdrecordSimulationPath=" + wrapper, "defaultSpeed=48"});
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession hang"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.bin 100000 644 0", pattern(100000))), "OK file stored");
    auto started = Clock::now();
    std::vector<std::string> lines = c->command("burnSession", 120);
    EXPECT_EQ(finalOf(lines), "ERR cdrecord timeout") << joinLines(lines);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(25)) << "the job waited for the drive";
    EXPECT_TRUE(processesOfWorld(server).empty());

    // Once more, and the server goes during the fixation.
    ASSERT_EQ(world.run("fault 1 fixatehang 40"), 0);
    EXPECT_EQ(c->reply("newSession again"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.bin 100000 644 0", pattern(100000))), "OK file stored");
    c->send("burnSession");
    lines.clear();
    ASSERT_TRUE(readUntilPrefix(*c, "HINT fixating", lines)) << joinLines(lines);
    server.signal(GetParam());
    EXPECT_GE(server.waitExit(10), 0);
    c.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<pid_t> left = processesOfWorld(server);
    if (GetParam() == SIGTERM) {
        EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the server";
    } else {
        // Only the wrapper heard of the server's death; its child fixates on.
        EXPECT_FALSE(left.empty());
        server.start();
        EXPECT_TRUE(server.waitForLog("a tool left by an earlier run still works on writer 1,0,0"));
    }
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, StubbornTool, ::testing::Values(SIGKILL, SIGTERM), signalName);

}  // namespace

namespace {

// The start time of a process as /proc tells it (field 22 of its stat).
std::string startTimeOf(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n) {
    }
    return field;
}

// A tool of an earlier server that still runs on a writer (one whose
// program was set-user-id, say, so the kernel did not kill it with the
// server): the restarted server leaves that writer alone until the tool
// has ended, and forgets records of tools that are gone.
TEST(LeftoverTool, KeepsItsWriterOutOfUseUntilItHasEnded)
{
    ServerInstance server;
    disctest::DiscWorld world(server);
    ASSERT_EQ(world.run("insert 1 CD-R"), 0);
    ASSERT_EQ(world.run("insert 2 CD-R"), 0);
    pid_t tool = ::fork();
    if (tool == 0) {
        ::execl("/bin/sleep", "sleep", "4", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(tool, 0);
    std::string records = server.path("spool/.tools");
    ASSERT_EQ(::mkdir(records.c_str(), 0700), 0);
    std::string record = records + "/" + std::to_string(tool);
    writeFile(record, startTimeOf(tool) + " 1,0,0\n");
    // Its pid came back with another start time: not the tool.
    std::string reused = records + "/1";
    writeFile(reused, "12345 1,1,0\n");
    disctest::startDiscServer(server, world);
    EXPECT_TRUE(server.waitForLog("a tool left by an earlier run still works on writer 1,0,0 (pid " +
                                  std::to_string(tool) + "): the writer is not used until it has ended"));
    EXPECT_FALSE(fileExists(reused));

    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession while"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.bin 100000 644 0", pattern(100000))), "OK file stored");
    std::vector<std::string> lines = c->command("burnSession", 120);
    EXPECT_EQ(finalOf(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(writerLine(lines), "INFO The CD-writer No. 3") << joinLines(lines);

    int status;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(server.waitForLog("the tool left by an earlier run on writer 1,0,0 (pid " + std::to_string(tool) +
                                  ") has ended: the writer is used again"));
    EXPECT_FALSE(fileExists(record));
    EXPECT_EQ(c->reply("newSession after"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.bin 100000 644 0", pattern(100000))), "OK file stored");
    lines = c->command("burnSession", 120);
    EXPECT_EQ(finalOf(lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(writerLine(lines), "INFO The CD-writer No. 2") << joinLines(lines);
}

}  // namespace
