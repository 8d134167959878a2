// The orvanta client against the real server: login, uploads, usage and
// login failures, and the jobs of the burning engine once it is built.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <regex>
#include <set>
#include <thread>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"
#include "orvanta_runner.h"

namespace {

// The whole accounts file that startServer writes: bob is the one user of these tests, which is
// why the spool paths below start with "bob-".
const char* accountLine() { return "bob:Bd7yuoW2d3w:\n"; }  // password "secret"
// Both the text engineIsMissing looks for in the client's stderr and the reason given for a skip.
// If the client's wording differs, the tests go on to their assertions instead of skipping.
const char* engineMissing = "the burning engine is not built yet";

// Sets access and modification time to the same second. It has to come after the last write to the
// path, because writing sets the modification time to the present again.
void setTimes(const std::string& path, time_t t)
{
    struct utimbuf times = {t, t};
    ::utime(path.c_str(), &times);
}

// Uses lstat, so a symbolic link would be reported as itself and not as its target.
struct stat statOf(const std::string& path)
{
    // Zeroed because the result of lstat is not checked: a missing path then shows mode 0 and time
    // 0, which match none of the values expected below.
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

// A small tree with modes, times, a name with blanks and (for the upload)
// one with characters beyond ASCII.
void makeTree(const std::string& root, bool beyondAscii = false)
{
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/docs").c_str(), 0755);
    ::mkdir((root + "/empty").c_str(), 0755);
    writeFile(root + "/readme.txt", "read me\n");
    ::chmod((root + "/readme.txt").c_str(), 0640);
    setTimes(root + "/readme.txt", 1000000000);
    writeFile(root + "/docs/run me.sh", "#!/bin/sh\necho 100%\n");
    ::chmod((root + "/docs/run me.sh").c_str(), 0755);
    setTimes(root + "/docs/run me.sh", 1100000000);
    // The name is given as UTF-8 bytes. The literal is split before "e.txt" because a hex escape
    // takes in every hex digit that follows, so \x9Fe would be read as one escape.
    if (beyondAscii)
        writeFile(root +
                      "/docs/gr\xC3\xBC\xC3\x9F"
                      "e.txt",
                  "hello");
    // The directories get their times last: creating a file in docs changes the modification time
    // of docs, so an earlier call would be undone.
    setTimes(root + "/docs", 1200000000);
    setTimes(root + "/empty", 1300000000);
}

// Each test gets a server and a data directory of its own, so sessions and spool files never carry
// over from one test to the next. The server is not started by the fixture, since the tests differ
// in their configuration.
struct ClientTest : ::testing::Test {
    ServerInstance server;
    // The local side of the uploads: trees and files are made here and then named on the client's
    // command line.
    TempDir data{"dz-orvanta-data"};

    // Writes the account and the configuration lines first and starts the server last, so that it
    // finds them when it comes up. Each entry of lines is one "name=value" setting, such as
    // "maxCopies=3".
    void startServer(const std::vector<std::string>& lines = {})
    {
        writeFile(server.configDir() + "/accounts", accountLine());
        for (const std::string& l : lines)
            server.configLine(l);
        server.start();
    }
};

TEST_F(ClientTest, UploadsATreeWithItsModesAndTimesAndListsTheSession)
{
    startServer();
    makeTree(data.file("tree"), true);
    Orvanta orvanta(server.port());
    RunResult up = orvanta.run({"upload", "--session", "holiday", data.file("tree")});
    ASSERT_EQ(up.status, 0) << up.err;

    std::string track = server.path("spool/bob-holiday/track001");
    EXPECT_EQ(readFile(track + "/readme.txt"), "read me\n");
    // The mask drops the file type bits: a regular file has st_mode 0100640, and 07777 leaves 0640
    // of it to compare.
    EXPECT_EQ(statOf(track + "/readme.txt").st_mode & 07777, 0640u);
    EXPECT_EQ(statOf(track + "/readme.txt").st_mtime, 1000000000);
    EXPECT_EQ(readFile(track + "/docs/run me.sh"), "#!/bin/sh\necho 100%\n");
    EXPECT_EQ(statOf(track + "/docs/run me.sh").st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(track + "/docs/run me.sh").st_mtime, 1100000000);
    // Without useUTF8 the server keeps names in Latin-1.
    EXPECT_EQ(readFile(track + "/docs/gr\xFC\xDF"
                               "e.txt"),
              "hello");
    // Storing the files in docs sets its modification time to the present, so this value holds
    // only if the directory's time is applied after its contents have arrived.
    EXPECT_EQ(statOf(track + "/docs").st_mtime, 1200000000);
    EXPECT_TRUE(S_ISDIR(statOf(track + "/empty").st_mode));
    EXPECT_EQ(statOf(track + "/empty").st_mtime, 1300000000);

    RunResult list = orvanta.run({"sessions"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Three files are readme.txt, run me.sh and the one beyond ASCII. The directories docs and
    // empty are not counted.
    EXPECT_EQ(list.out, "holiday\t3 files\t1 tracks\n");
}

TEST_F(ClientTest, UploadingIntoAnExistingSessionAddsAndReplacingTakesAFlag)
{
    startServer();
    ::mkdir(data.file("many").c_str(), 0755);
    // Makes f0.txt to f50.txt, 51 files. With one.txt added by the second upload the session lists
    // 52.
    for (int i = 0; i < 51; ++i)
        writeFile(data.file("many/f" + std::to_string(i) + ".txt"), "x");
    writeFile(data.file("one.txt"), "one");
    // One second of a 440 Hz tone at 16 bits, 44.1 kHz and two channels, the sample format of an
    // audio CD.
    ASSERT_EQ(runShell("sox -n -b 16 -r 44100 -c 2 " + data.file("x.wav") + " synth 1 sine 440"), 0);
    Orvanta orvanta(server.port());

    RunResult r = orvanta.run({"upload", "--session", "mix", data.file("many")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("uploaded into the new session mix"), std::string::npos) << r.err;
    r = orvanta.run({"upload", "--session", "mix", data.file("one.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("added to the session mix"), std::string::npos) << r.err;
    // A reopened session goes on with a track of its own.
    EXPECT_EQ(orvanta.run({"sessions"}).out, "mix\t52 files\t2 tracks\n");
    EXPECT_EQ(readFile(server.path("spool/bob-mix/track002/one.txt")), "one");
    r = orvanta.run({"upload", "--session", "mix", "--audio", data.file("x.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // An audio upload adds a track but no file: the count stays at 52 while the tracks go from 2
    // to 3.
    EXPECT_EQ(orvanta.run({"sessions"}).out, "mix\t52 files\t3 tracks\n");

    // Only an explicit --replace starts the session afresh, and says so.
    r = orvanta.run({"upload", "--replace", "--session", "mix", data.file("one.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("replaced the session mix"), std::string::npos) << r.err;
    // One file and one track, not 53 and 4: nothing of the earlier uploads is left after
    // --replace.
    EXPECT_EQ(orvanta.run({"sessions"}).out, "mix\t1 files\t1 tracks\n");
}

TEST_F(ClientTest, AnAnonymousUploadIsRefusedBecauseTheServerWouldDropIt)
{
    startServer();
    writeFile(data.file("f.txt"), "f");
    Orvanta anonymous(server.port(), false);
    RunResult r = anonymous.run({"upload", "--session", "keep", data.file("f.txt")});
    // Exit status 2 stands for wrong usage, as opposed to 1 for a job or request that failed and 3
    // for a failed login or connection.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--user"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("uploaded"), std::string::npos) << r.err;
    // A session of its own cannot be burned later either: the server keeps none.
    r = anonymous.run({"burn", "--session", "keep"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--user"), std::string::npos) << r.err;
}

TEST_F(ClientTest, TheServersLimitsAndMissingSessionsAreToldBeforeAnyUpload)
{
    startServer({"maxCopies=3"});
    makeTree(data.file("tree"));
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"burn", "--copies", "5", data.file("tree")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("at most 3 copies"), std::string::npos) << r.err;
    // Progress and result lines of an upload contain this word, so its absence shows that the
    // limit was checked before any file went out. The error message itself must therefore not use
    // the word either.
    EXPECT_EQ(r.err.find("upload"), std::string::npos) << "uploaded first:\n" << r.err;

    r = orvanta.run({"burn", "--session", "nosuch"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no session nosuch"), std::string::npos) << r.err;
    // A session that does not exist must be told apart from one that exists but holds nothing.
    EXPECT_EQ(r.err.find("empty session"), std::string::npos) << r.err;
}

TEST_F(ClientTest, ATreeGoesOutWithoutWaitingForEachReplyAndAnErrorNamesItsFile)
{
    // One limit serves both halves of the test: the 300 small files hold only 790 bytes together,
    // the big ones pass it on purpose.
    startServer({"maxMBytesPerSession=1"});
    ::mkdir(data.file("small").c_str(), 0755);
    for (int i = 0; i < 300; ++i) {
        // Spreads the files over d0 to d6. From the eighth file on mkdir finds the directory in
        // place and fails, which is ignored. File 299 lands in d5, as 299 % 7 is 5, where it is
        // read back below.
        std::string dir = data.file("small/d" + std::to_string(i % 7));
        ::mkdir(dir.c_str(), 0755);
        writeFile(dir + "/f" + std::to_string(i) + ".txt", std::to_string(i));
    }
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"upload", "--session", "small", data.file("small")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(orvanta.run({"sessions"}).out, "small\t300 files\t1 tracks\n");
    EXPECT_EQ(readFile(server.path("spool/bob-small/track001/d5/f299.txt")), "299");

    // The fourth file of 300 KB passes the session's 1 MB.
    ::mkdir(data.file("big").c_str(), 0755);
    for (int i = 0; i < 6; ++i)
        writeFile(data.file("big/big" + std::to_string(i) + ".bin"), std::string(300 * 1024, 'b'));
    r = orvanta.run({"upload", "--session", "big", data.file("big")});
    EXPECT_EQ(r.status, 1) << r.err;
    // Three files make 900 KB and fit into 1024 KB, the fourth would make 1200 KB. Counted from 0
    // that is big3.bin. As the client does not wait for each reply, it has to match the error to
    // the file it belongs to and not to the one sent last.
    EXPECT_NE(r.err.find("big3.bin: session to big"), std::string::npos) << r.err;
}

TEST_F(ClientTest, ConventionsOfACommandLineTool)
{
    startServer();
    Orvanta orvanta(server.port());
    RunResult version = orvanta.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orvanta 2.6.6\n");
    RunResult help = orvanta.run({"help"});
    for (const char* option :
         {"--host", "--port", "--user", "--password-file", "--timeout", "--quiet", "--verbose", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;

    // The greeting's banner only with --verbose; no sessions are said to be none.
    RunResult none = orvanta.run({"sessions"});
    EXPECT_EQ(none.status, 0) << none.err;
    // The hint about an empty list goes to stderr, so a script reading stdout gets no line that
    // could pass for a session.
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "no sessions on the server for bob\n");
    RunResult verbose = orvanta.run({"--verbose", "sessions"});
    EXPECT_NE(verbose.err.find("Welcome to DORizuver."), std::string::npos) << verbose.err;

    // Completion for bash and zsh is installed with the client.
    TempDir root("dz-install");
    std::string build = ServerInstance::binary("orvanta");
    // Cuts the path at its last "/bin/" to get the build directory that cmake --install needs:
    // "/b/bin/orvanta" becomes "/b".
    build = build.substr(0, build.rfind("/bin/"));
    // DESTDIR is put in front of the prefix, so a file meant for /usr/bin ends up in usr/bin below
    // the temporary directory and the system stays untouched.
    ASSERT_EQ(runShell("DESTDIR='" + root.path() + "' cmake --install '" + build + "' --prefix /usr >/dev/null"), 0);
    EXPECT_TRUE(fileExists(root.file("usr/share/bash-completion/completions/orvanta")));
    EXPECT_TRUE(fileExists(root.file("usr/share/zsh/site-functions/_orvanta")));
    EXPECT_TRUE(fileExists(root.file("usr/bin/orvanta")));
    // With -n bash only parses the script and runs nothing. This finds syntax errors, not wrong
    // completions; the zsh file is checked for its presence alone.
    EXPECT_EQ(runShell("bash -n '" + root.file("usr/share/bash-completion/completions/orvanta") + "'"), 0);
}

TEST_F(ClientTest, LoginFailuresAndAnUnreachableServerExitWithThree)
{
    // With anonymous use switched off, a client that names no user fails at the login, which the
    // second case relies on.
    startServer({"anonymousUse=off"});
    Orvanta wrong(server.port());
    wrong.env.push_back("ORVANTA_PASSWORD=wrong");  // the later one wins
    std::swap(wrong.env[wrong.env.size() - 1], wrong.env[wrong.env.size() - 2]);
    RunResult r = wrong.run({"sessions"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Invalid password."), std::string::npos) << r.err;

    Orvanta anonymous(server.port(), false);
    r = anonymous.run({"sessions"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("login"), std::string::npos) << r.err;

    // A user without any way to give the password is not asked on a terminal it does not have.
    Orvanta noPassword(server.port(), false);
    noPassword.env.push_back("ORVANTA_USER=bob");
    r = noPassword.run({"sessions"});
    EXPECT_EQ(r.status, 3) << r.err;

    // Nobody listens on a free port, so the connection is refused. That shares exit status 3 with
    // the login failures; the message tells them apart.
    Orvanta nobody(ServerInstance::freePort());
    r = nobody.run({"sessions"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}

TEST_F(ClientTest, PasswordFileMustBePrivate)
{
    startServer();
    Orvanta orvanta(server.port(), false);
    orvanta.env.push_back("ORVANTA_USER=bob");
    std::string file = orvanta.home.file("pw");
    // The file ends with a newline, which must not count as part of the password: the login
    // further down succeeds with it.
    writeFile(file, "secret\n");
    ::chmod(file.c_str(), 0644);
    // Mode 0644 lets other users read the file, so it is refused as a usage error that names the
    // remedy. The same contents with mode 0600 are accepted below, so the mode alone decides.
    RunResult r = orvanta.run({"--password-file", file, "sessions"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
    ::chmod(file.c_str(), 0600);
    r = orvanta.run({"--password-file", file, "sessions"});
    EXPECT_EQ(r.status, 0) << r.err;

    // The config file names the host, port, user and password file; flags win over it.
    writeFile(orvanta.home.file("config"), "# orvanta\nhost = 127.0.0.1\nport = " + std::to_string(server.port()) +
                                               "\nuser = bob\npassword-file = " + file + "\n");
    Orvanta configured(ServerInstance::freePort(), false);
    // Replaces the whole environment instead of adding to it. What the runner had set up,
    // including its unused port, is gone, and a successful run must have taken its settings from
    // the config file.
    configured.env = {"HOME=" + configured.home.path(), "ORVANTA_CONFIG=" + orvanta.home.file("config")};
    r = configured.run({"sessions"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The config file still names the right port. Exit status 3 therefore proves that the flag won
    // over it.
    r = configured.run({"--port", std::to_string(ServerInstance::freePort()), "sessions"});
    EXPECT_EQ(r.status, 3) << r.err;
}

TEST(Client, UsageErrorsExitWithTwoBeforeConnecting)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "a");
    // The file exists, so its case below is refused for the kind of file it is and not because it
    // is missing.
    writeFile(dir.file("song.flac"), "x");
    // No server listens on this port: a command that tried to connect would exit with 3.
    Orvanta orvanta(ServerInstance::freePort());
    // Each entry is one complete argument list, the empty one standing for a call without
    // arguments. A volume ID of 33 characters is one more than the 32 that ISO 9660 has room for.
    const std::vector<std::vector<std::string>> cases = {
        {"frob"},
        {},
        {"burn"},
        {"burn", "--copies", "x", dir.path()},
        {"burn", "--copies", "0", dir.path()},
        {"burn", "--medium", "LP", dir.path()},
        {"burn", "--volume-id", std::string(33, 'v'), dir.path()},
        {"burn", "--password", "secret", dir.path()},
        {"burn", "--password=secret", dir.path()},
        {"burn", "--audio", dir.file("song.flac")},
        {"burn", "--image", dir.file("missing.iso")},
        {"burn", dir.file("missing")},
        {"burn", "--eject", dir.path()},
        {"burn", "--speed"},
        {"burn", "--no-such-option", dir.path()},
        {"upload", dir.path()},
        {"image", dir.path()},
        {"blank", "sideways"},
        {"status", "extra"},
        {"--port", "0", "sessions"},
        {"--port", "http", "sessions"},
        // Checked before anything is sent: a file that is no ISO image, a
        // session name the server would cut short.
        {"burn", "--image", dir.file("a.txt")},
        {"upload", "--session", std::string(3000, 's'), dir.file("a.txt")},
        {"burn", "--session", std::string(64, 's'), dir.file("a.txt")},
    };
    // The checks in the loop are EXPECTs, so one wrong case does not hide the ones after it. The
    // joined arguments in shown tell which case a failure belongs to.
    for (const auto& args : cases) {
        RunResult r = orvanta.run(args);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    // Help that was asked for is a success and goes to stdout, unlike the usage errors above,
    // which have to say something on stderr.
    RunResult help = orvanta.run({"burn", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--copies N"), std::string::npos) << help.out;
}

TEST_F(ClientTest, OnATerminalTheUploadBarMovesAndPlainLinesOtherwise)
{
    startServer();
    // Big enough that the upload lasts several redraws.
    std::string big(120u << 20, '\0');
    // Marks the first byte of each 4096-byte block with the block's number modulo 256, so that the
    // 120 MB are not one run of equal bytes.
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i / 4096);
    ::mkdir(data.file("big").c_str(), 0755);
    writeFile(data.file("big/big.bin"), big);
    Orvanta orvanta(server.port());
    int status = -1;
    // The text returned holds every redraw one after the other, not the final picture, so the
    // movement of the bar can be read from it. The exit status comes back through the last
    // argument.
    std::string screen = runOnTerminal(orvanta, {"upload", "--session", "big", data.file("big")}, status);
    EXPECT_EQ(status, 0) << screen;
    // Matches a bar such as "[###   ] upload 42%" and takes the number from the second group. The
    // numbers go into a set, so repeated redraws at one percentage count once and two entries mean
    // that the bar moved.
    std::regex bar("\\[(#*) *\\] upload ([0-9]+)%");
    std::set<int> percents;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), bar); it != std::sregex_iterator(); ++it)
        percents.insert(std::stoi((*it)[2].str()));
    EXPECT_GE(percents.size(), 2u) << "the bar did not move:\n" << screen;
    // ESC [1A moves the cursor up one line, the sign that the bar is drawn over its old self
    // instead of scrolling down the screen.
    EXPECT_NE(screen.find("\x1b[1A"), std::string::npos) << "no redraw in place";

    RunResult plain = orvanta.run({"upload", "--session", "big2", data.file("big")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("\x1b["), std::string::npos) << plain.err;
    // The file is 120 times 2^20 bytes, so the MB shown are counted in units of 1048576 bytes.
    EXPECT_NE(plain.err.find("upload 100% (120.0 of 120.0 MB"), std::string::npos) << plain.err;
    RunResult quiet = orvanta.run({"--quiet", "upload", "--session", "big3", data.file("big")});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST_F(ClientTest, StatusJsonParses)
{
    startServer();
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"status", "--json"});
    // Only the answer 501, not implemented, leads to a skip. Any other failure falls through to
    // the assertion below.
    if (r.status == 1 && r.err.find("HTTP 501") != std::string::npos)
        GTEST_SKIP() << "the server has no /status.json yet: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // Throws on malformed JSON, which GoogleTest reports as a failure of the test.
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_TRUE(j.contains("writers")) << r.out;
    RunResult human = orvanta.run({"status"});
    EXPECT_EQ(human.status, 0) << human.err;
    EXPECT_NE(human.out.find("Writers:"), std::string::npos) << human.out;
}

// --- the jobs of the burning engine ------------------------------------

struct EngineTest : ClientTest {
    // The start of a shell command that runs the simulator in the server's environment, so that
    // both work on the same simulated drives. It is empty until startWorld has run; tests append a
    // subcommand such as " show".
    std::string drivesim;

    // Prepares the drives before it starts the server: init first, then simCommands in their
    // order, then startServer with lines. A "timescale" among simCommands comes after the init and
    // so replaces its scale of 0.
    void startWorld(const std::vector<std::string>& simCommands, const std::vector<std::string>& lines = {})
    {
        drivesim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
        ASSERT_EQ(runShell(drivesim + " init --timescale 0"), 0);
        for (const std::string& c : simCommands)
            ASSERT_EQ(runShell(drivesim + " " + c), 0) << c;
        startServer(lines);
    }
    // Asks for both the exit status and the text, so that another failure with status 1 is not
    // taken for a missing engine and skipped.
    static bool engineIsMissing(const RunResult& r)
    {
        return r.status == 1 && r.err.find(engineMissing) != std::string::npos;
    }
};

TEST_F(EngineTest, BurnsATreeInTwoVerifiedCopies)
{
    // Discs put in by hand: the reload before the verification must find the
    // same disc again (an autoloader would swap it for a blank one). The
    // burns take a moment of real time: at time scale 0 the first copy could
    // end before the second writer's thread, which looks at its queue once a
    // second, has that writer, and the connection's thread would then take
    // the second copy too and wait for a disc nobody puts in.
    startWorld({"timescale 0.03", "insert 1 CD-R", "insert 2 CD-R"}, {"verify=on", "ejectOnReservation=off"});
    makeTree(data.file("tree"));
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"burn", "--copies", "2", "--verify", data.file("tree")});
    if (engineIsMissing(r))
        GTEST_SKIP() << engineMissing;
    ASSERT_EQ(r.status, 0) << r.err;
    std::string sessions = readFile(server.path("log/sessions"));
    // The server's log has one line for each disc, so two copies leave two records.
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), '\n'), 2) << sessions;
    EXPECT_NE(r.err.find("verifying"), std::string::npos) << r.err;
}

TEST_F(EngineTest, TheWriterOptionChoosesThatWriterByNumberOrName)
{
    // Drive 0 is the reader: users see it as writer 1, the two writers as 2 and 3.
    startWorld({"insert 1 CD-R", "insert 2 CD-R"}, {"ejectOnReservation=off"});
    makeTree(data.file("tree"));
    Orvanta orvanta(server.port());
    // Cuts the part from "drive N:" up to the next drive out of the listing, or up to its end for
    // the last drive, and searches only there. Searching the whole text would also find a session
    // written on the other drive.
    auto sessionsOn = [&](int drive) {
        std::string shown = captureShell(drivesim + " show");
        size_t at = shown.find("drive " + std::to_string(drive) + ":");
        size_t end = shown.find("drive " + std::to_string(drive + 1) + ":");
        std::string part = shown.substr(at, end == std::string::npos ? std::string::npos : end - at);
        return part.find("sessions 1") != std::string::npos;
    };
    // Writer numbers start at 1 and drive numbers at 0, so writer 3 is drive 2 in the checks and
    // simulator commands.
    RunResult r = orvanta.run({"burn", "--writer", "3", data.file("tree")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_TRUE(sessionsOn(2)) << captureShell(drivesim + " show");
    EXPECT_FALSE(sessionsOn(1)) << captureShell(drivesim + " show");

    // Swaps the written disc for a blank one. Otherwise the session left by the first burn would
    // satisfy the next check even if the writer's name had been ignored.
    ASSERT_EQ(runShell(drivesim + " eject 2"), 0);
    ASSERT_EQ(runShell(drivesim + " insert 2 CD-R"), 0);
    // The name as orvanta status shows it.
    r = orvanta.run({"burn", "--writer", "SIMUL DVD-RW/DVD+RW W2 1.00", data.file("tree")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_TRUE(sessionsOn(2)) << captureShell(drivesim + " show");
    EXPECT_FALSE(sessionsOn(1)) << captureShell(drivesim + " show");

    // A writer the server does not have: any suitable writer serves, and the user is told.
    r = orvanta.run({"burn", "--writer", "9", data.file("tree")});
    // The burn can succeed because drive 1 still holds its blank CD-R, which the two burns before
    // did not touch.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the server has no writer 9"), std::string::npos) << r.err;
}

// As the man page says: a disc is closed unless --multi, a DVD+R as well.
TEST_F(EngineTest, ADVDPlusRIsClosedUnlessMulti)
{
    // Only drive 1 gets a DVD+R and the autoloader of drive 2 is off, so the job has to use the
    // drive whose status is read afterwards.
    startWorld({"insert 1 DVD+R", "autoload 2 off"},
               {"ejectOnReservation=off", "mkisofsInternalPath=" + ServerInstance::binary("mkisofs-dummy")});
    makeTree(data.file("tree"));
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"burn", "--medium", "DVD+R", data.file("tree")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(captureShell(drivesim + " status 1").find("medium DVD+R closed"), std::string::npos)
        << captureShell(drivesim + " status 1");

    // The first disc is closed and takes no further session, so the run with --multi needs a fresh
    // one.
    ASSERT_EQ(runShell(drivesim + " eject 1"), 0);
    ASSERT_EQ(runShell(drivesim + " insert 1 DVD+R"), 0);
    r = orvanta.run({"burn", "--medium", "DVD+R", "--multi", data.file("tree")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(captureShell(drivesim + " status 1").find("medium DVD+R appendable"), std::string::npos)
        << captureShell(drivesim + " status 1");
}

TEST_F(EngineTest, ProgressWordsMatchTheJobAndWritingShowsRateAndTimeLeft)
{
    // Slow enough that the writing lasts a few seconds of real time.
    startWorld({"timescale 0.1", "insert 1 CD-RW", "insert 2 CD-R"}, {"ejectOnReservation=off"});
    Orvanta orvanta(server.port());
    // Writer 2 is drive 1 with the CD-RW, as blanking needs a rewritable disc. The CD-R in drive 2
    // is kept for the burn on writer 3.
    RunResult blank = orvanta.run({"blank", "--writer", "2"});
    ASSERT_EQ(blank.status, 0) << blank.err;
    EXPECT_NE(blank.err.find("blanking"), std::string::npos) << blank.err;
    EXPECT_EQ(blank.err.find("writing"), std::string::npos) << blank.err;
    EXPECT_NE(blank.err.find("done: the disc is blank"), std::string::npos) << blank.err;

    ::mkdir(data.file("big").c_str(), 0755);
    writeFile(data.file("big/big.bin"), std::string(20u << 20, 'b'));
    RunResult burn = orvanta.run({"burn", "--writer", "3", data.file("big")});
    ASSERT_EQ(burn.status, 0) << burn.err;
    // The hours are optional: both "writing 12% (0:07 left)" and "writing 12% (1:02:03 left)"
    // match.
    EXPECT_TRUE(std::regex_search(burn.err, std::regex("writing [0-9]+% \\(([0-9]+:)?[0-9]+:[0-9]{2} left\\)")))
        << burn.err;
    EXPECT_NE(burn.err.find("done: disc written"), std::string::npos) << burn.err;

    makeTree(data.file("tree"));
    RunResult image = orvanta.run({"image", data.file("tree"), "-o", data.file("out.iso")});
    ASSERT_EQ(image.status, 0) << image.err;
    // Making an image involves neither a writer nor a disc, so the words for those steps must not
    // appear.
    EXPECT_EQ(image.err.find("writer reserved"), std::string::npos) << image.err;
    EXPECT_EQ(image.err.find("disc detected"), std::string::npos) << image.err;
}

TEST_F(EngineTest, EachCopyShowsItsWriterWhileItWrites)
{
    // Slow enough that both copies write for a few seconds.
    startWorld({"timescale 0.1", "insert 1 CD-R", "insert 2 CD-R"}, {"ejectOnReservation=off"});
    ::mkdir(data.file("big").c_str(), 0755);
    writeFile(data.file("big/big.bin"), std::string(30u << 20, 'b'));
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"burn", "--copies", "2", data.file("big")});
    ASSERT_EQ(r.status, 0) << r.err;
    // With several copies each progress line names its writer. The two discs are in drives 1 and
    // 2, which the user sees as writers 2 and 3.
    EXPECT_NE(r.err.find("writer 2: writing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("writer 3: writing"), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("writer [23]: writing [0-9]+%, [0-9:]+ left"))) << r.err;
    EXPECT_NE(r.err.find("done: 2 discs written"), std::string::npos) << r.err;
}

TEST_F(EngineTest, BurnsAnAudioCd)
{
    startWorld({"autoload 1 CD-R 2"});
    ASSERT_EQ(runShell("sox -n -b 16 -r 44100 -c 2 " + data.file("tone.wav") + " synth 2 sine 440"), 0);
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"burn", "--audio", data.file("tone.wav")});
    if (engineIsMissing(r))
        GTEST_SKIP() << engineMissing;
    ASSERT_EQ(r.status, 0) << r.err;
    // Looks in the server's own record as well, so the success does not rest on the client's exit
    // status alone.
    EXPECT_NE(readFile(server.path("log/sessions")).find(" A OK\n"), std::string::npos);
}

TEST_F(EngineTest, ImageHoldsTheFilesOfTheTree)
{
    // No disc is put in: an image has to come out without one.
    startWorld({});
    makeTree(data.file("tree"));
    // Far larger than the 1000 bytes allowed for the upload at the end of the test, so sending
    // this file would be noticed.
    std::string big(300000, 'b');
    writeFile(data.file("tree/big.bin"), big);
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"image", data.file("tree"), "-o", data.file("out.iso")});
    if (engineIsMissing(r))
        GTEST_SKIP() << engineMissing;
    ASSERT_EQ(r.status, 0) << r.err;
    int st = 0;
    // With -R isoinfo uses the Rock Ridge names, so the file is found under its own lower-case
    // name and not under the ISO 9660 form. The option -x writes its contents to stdout.
    std::string extracted = captureShell("isoinfo -R -i " + data.file("out.iso") + " -x /big.bin", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(extracted, big);
    EXPECT_EQ(captureShell("isoinfo -R -i " + data.file("out.iso") + " -x /readme.txt"), "read me\n");
    // The big file itself never went to the server: the connection's record counts what was uploaded.
    std::string connects;
    // The record may appear only after the client has ended, so the log is polled for up to 5
    // seconds, 50 times 100 ms, until it is no longer empty.
    for (int i = 0; i < 50 && (connects = readFile(server.path("log/connects"))).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::smatch m;
    // Takes the last number before the final newline, the field that counts the uploaded bytes.
    ASSERT_TRUE(std::regex_search(connects, m, std::regex(" +([0-9]+)\n$"))) << connects;
    EXPECT_LT(std::stol(m[1].str()), 1000) << connects;
}

TEST_F(EngineTest, AFailedWriteExitsWithOneAndTheServersMessage)
{
    // The fault sits on drive 1, which is writer 2. The burn below names that writer so that it
    // cannot slip away to the healthy drive.
    startWorld({"autoload 1 CD-R 2", "fault 1 writeerror"});
    makeTree(data.file("tree"));
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"burn", "--writer", "2", data.file("tree")});
    if (engineIsMissing(r))
        GTEST_SKIP() << engineMissing;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("orvanta: "), std::string::npos) << r.err;
    EXPECT_NE(readFile(server.path("log/sessions")).find(" S "), std::string::npos);
}

TEST_F(EngineTest, ARefusedMediumExitsWithOne)
{
    // Both writers hold a closed disc: nothing can be written until the reservation ends.
    makeTree(data.file("tree"));
    // An image inserted without the word "appendable" makes a closed disc, which is what both
    // writers get below.
    ASSERT_EQ(runShell("genisoimage -quiet -o " + data.file("full.iso") + " " + data.file("tree")), 0);
    // The reservation's "minute" lasts a few seconds here.
    server.setEnv("DORizuverReservationTick", "1");
    // Has to be set before startWorld, which starts the server. With waitForCD=1 the reservation
    // then lasts about 3 seconds instead of a minute.
    server.setEnv("DORizuverReservationMinute", "3");
    startWorld({"insert 1 CD-R " + data.file("full.iso"), "insert 2 CD-R " + data.file("full.iso")}, {"waitForCD=1"});
    Orvanta orvanta(server.port());
    RunResult r = orvanta.run({"burn", data.file("tree")});
    if (engineIsMissing(r))
        GTEST_SKIP() << engineMissing;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("orvanta: "), std::string::npos) << r.err;
}

TEST_F(EngineTest, CtrlCCancelsTheWaitAndFreesTheWriter)
{
    // No disc anywhere: the job waits for one. The tray stays closed, so
    // that the autoloader's disc for the second job is not ejected unseen.
    startWorld({}, {"waitForCD=1", "ejectOnReservation=off"});
    makeTree(data.file("tree"));
    Orvanta orvanta(server.port());
    // spawn returns while the client is still running, so the test can watch its stderr and send
    // it a signal.
    pid_t pid = orvanta.spawn({"burn", data.file("tree")});
    // Wait until the server asks for a disc (or the job ended already).
    for (int i = 0; i < 100 && readFile(orvanta.home.file("stderr")).find("reserved") == std::string::npos; ++i) {
        int st = 0;
        // WNOHANG makes waitpid return at once, with 0 while the client runs. When it returns the
        // pid, the child has been reaped and its status is used up, so the result is put together
        // here and not by wait.
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            RunResult early{WIFEXITED(st) ? WEXITSTATUS(st) : -1, readFile(orvanta.home.file("stdout")),
                            readFile(orvanta.home.file("stderr"))};
            if (engineIsMissing(early))
                GTEST_SKIP() << engineMissing;
            FAIL() << "the job ended before it waited: " << early.err;
        }
        // At most 100 rounds of 100 ms, about 10 seconds. After that the signal is sent whether or
        // not the message was seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGINT);
    // An exit status of 1 together with the message shows that the client caught the signal and
    // ended in order instead of being killed by it.
    RunResult r = orvanta.wait(pid);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cancel"), std::string::npos) << r.err;

    // "orvanta cancel" reaches a job from another terminal the same way.
    Orvanta other(server.port());
    // Takes over the first runner's environment, so that both clients act as the same user with
    // the same home and the cancel can find the other's job.
    other.env = orvanta.env;
    pid = orvanta.spawn({"burn", data.file("tree")});
    // Unlike the first wait, this one does not notice a job that ended early: it runs out after 10
    // seconds, and the checks on the cancel then fail.
    for (int i = 0; i < 100 && readFile(orvanta.home.file("stderr")).find("writer reserved") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RunResult cancel = other.run({"cancel"});
    EXPECT_EQ(cancel.status, 0) << cancel.err;
    // The job number is the client's process ID, so this holds only if the pid from spawn is the
    // client itself and not a shell around it.
    EXPECT_NE(cancel.out.find("cancel sent to job " + std::to_string(pid) + " (burn)"), std::string::npos)
        << cancel.out;
    r = orvanta.wait(pid);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
    // The cancelled job must be gone from the list of running ones: with nothing left to cancel
    // the command fails.
    RunResult none = other.run({"cancel"});
    EXPECT_EQ(none.status, 1) << none.out;
    // The writer is free again: a second job gets a writer.
    ASSERT_EQ(runShell(drivesim + " autoload 1 CD-R 1"), 0);
    // Both drives get a disc because the next burn names no writer and may be given either.
    ASSERT_EQ(runShell(drivesim + " autoload 2 CD-R 1"), 0);
    RunResult again = orvanta.run({"burn", data.file("tree")});
    EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
