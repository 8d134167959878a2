// The dispatcher and the command set through the real server: argument
// decoding, unknown commands, the job options, the export directory, the
// project recorder and the feature lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

// Reads the greeting up to its last line, so that the next reply() gets the answer to its own
// command and not a line left over from the greeting. It returns void because a failing ASSERT
// leaves the function it stands in with a plain return.
void greet(ProtocolClient& c)
{
    auto lines = c.greeting();
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "OK connected") << joinLines(lines);
}

// Names in a directory, sorted because readdir promises no order. Names with a leading dot are
// left out, which drops "." and ".." too. A directory that cannot be opened gives an empty list,
// so callers check the size before they index.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Compares whole lines: a line that merely holds the text as a part does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ProtocolCommands, UnknownCommandIsKeptInLineStr)
{
    ServerInstance server;
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    EXPECT_EQ(c.reply(""), "ERR empty command");
    // This line is longer than the next one and fills the server's line buffer, so that the check
    // for leftovers below has something to find. Without setProtocol the login is answered OK even
    // though there is no such account.
    EXPECT_EQ(c.reply("login somebody longSecretWord"), "OK LOGIN completed");
    EXPECT_EQ(c.reply("xy"), "ERR unknown command");
    auto files = entries(server.path("log/lineStr"));
    // One file after three commands: the empty line and the login left none, the unknown command
    // did.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex("pid[0-9]{4,}\\.000"))) << files[0];
    struct stat st;
    ASSERT_EQ(::stat(server.path("log/lineStr").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. The saved lines may hold private text, so
    // the directory is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string saved = readFile(server.path("log/lineStr/" + files[0]));
    // The file has a fixed size of 1024 bytes, however short the line was.
    ASSERT_EQ(saved.size(), 1024u);
    // The length 3 is given because a plain literal would end at the NUL, and the NUL right after
    // "xy" is part of what is checked.
    EXPECT_EQ(saved.substr(0, 3), std::string("xy\0", 3));
    // What the earlier, longer line left in the buffer is not written out.
    EXPECT_EQ(saved.find("longSecretWord"), std::string::npos);
    // A second unknown command, this time with arguments, gets a file of its own and does not
    // replace the first.
    EXPECT_EQ(c.reply("zz 1 2"), "ERR unknown command");
    EXPECT_EQ(entries(server.path("log/lineStr")).size(), 2u);
}

TEST(ProtocolCommands, ArgumentsAreDecodedByProtocolGeneration)
{
    ServerInstance server;
    // The sizes 5 and 1 tell the two files apart in the stat replies below.
    writeFile(server.path("export/a b"), "12345");
    writeFile(server.path("export/50%"), "1");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    // protocol 1: backslash escapes
    EXPECT_EQ(c.command("stat a\\_b"), (std::vector<std::string>{"HINT f 5", "OK "}));
    // Percent signs mean nothing in protocol 1, so the server looks for a file literally named
    // a%20b.
    EXPECT_EQ(c.reply("stat a%20b"), "ERR does not exist");
    EXPECT_EQ(c.reply("setVolumeID my\\_disc"), "OK ");
    // protocol 4: percent encoding
    EXPECT_EQ(c.reply("setProtocol 4"), "OK ");
    // The same connection now decodes differently: setProtocol takes effect from the next command
    // on.
    EXPECT_EQ(c.command("stat a%20b"), (std::vector<std::string>{"HINT f 5", "OK "}));
    // The %u form takes four hex digits: %u0061 is "a" and %u0020 is the space, which gives "a b"
    // again.
    EXPECT_EQ(c.command("stat %u0061%u0020b"), (std::vector<std::string>{"HINT f 5", "OK "}));
    // %25 is the percent sign itself, so a name that contains one can still be asked for.
    EXPECT_EQ(c.command("stat 50%25"), (std::vector<std::string>{"HINT f 1", "OK "}));
    // The escape that worked in protocol 1 is now plain text, and no file has a backslash in its
    // name.
    EXPECT_EQ(c.reply("stat a\\_b"), "ERR does not exist");
    // lengths are checked after decoding: 32 characters encoded in 96
    std::string id32, id33;
    // Each %41 is one "A": 32 rounds send 96 characters that decode to 32, the longest ID
    // accepted. A check on the raw text would refuse it.
    for (int i = 0; i < 32; ++i)
        id32 += "%41";
    // One more character makes 33 after decoding, the first length that is refused.
    id33 = id32 + "%41";
    EXPECT_EQ(c.reply("setVolumeID " + id32), "OK ");
    EXPECT_EQ(c.reply("setVolumeID " + id33), "ERR setVolumeID <ID>");
    // names in listings come back encoded
    auto listing = c.command("list");
    // An encoded name keeps its space from splitting the line into one field too many, and the
    // client can send it back as it stands.
    EXPECT_TRUE(contains(listing, "HINT f 5 a%20b")) << joinLines(listing);
    EXPECT_TRUE(contains(listing, "HINT f 1 50%25")) << joinLines(listing);
    EXPECT_EQ(listing.back(), "OK list done");
}

// Finds a path below dir whose last component is name ("" when none).
std::string findBelow(const std::string& dir, const std::string& name)
{
    // Returns what find prints, so several matches give several lines; the callers compare with ""
    // to see whether there is a match. The name is a find pattern in which * and ? are wildcards,
    // and neither argument may contain a single quote.
    return captureShell("find '" + dir + "' -name '" + name + "'");
}

TEST(ProtocolCommands, SessionFileNamesAreDecodedByProtocolGeneration)
{
    ServerInstance server;
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    // mkdir works inside a session; without one it is answered "ERR no open session".
    EXPECT_EQ(c.reply("newSession"), "OK ");
    EXPECT_EQ(c.reply("mkdir old\\_style 755 0"), "OK directory created");
    // The reply does not show the decoded name, so the test looks for the directory itself in the
    // spool.
    EXPECT_NE(findBelow(server.path("spool"), "old style"), "");
    EXPECT_EQ(c.reply("setProtocol 4"), "OK ");
    EXPECT_EQ(c.reply("newSession"), "OK ");
    EXPECT_EQ(c.reply("mkdir a%20b 755 0"), "OK directory created");
    // Sent, the name has no slash; decoded it is x/../../y. The refusal shows that the check for
    // /../ runs on the decoded name.
    EXPECT_EQ(c.reply("mkdir x%2F..%2F..%2Fy 755 0"), "ERR file name contains /../");
    EXPECT_NE(findBelow(server.path("spool"), "a b"), "");
}

TEST(ProtocolCommands, ListAndStatOfTheExportDirectory)
{
    ServerInstance server;
    ::mkdir(server.path("export/tree").c_str(), 0755);
    ::mkdir(server.path("export/tree/sub").c_str(), 0755);
    ::mkdir(server.path("export/tree/empty").c_str(), 0755);
    writeFile(server.path("export/tree/one"), "x");                        // 1 KB
    writeFile(server.path("export/tree/sub/k"), std::string(1024, 'k'));   // 1 KB
    writeFile(server.path("export/tree/sub/k1"), std::string(1025, 'k'));  // 2 KB
    writeFile(server.path("export/file.txt"), "hello");
    std::string level = server.path("export/deep");
    ::mkdir(level.c_str(), 0755);
    // Builds a chain deep, deep/d1, deep/d1/d2 and so on down to d11, with one small file f in
    // each: twelve files in all.
    for (int i = 0; i <= 11; ++i) {
        if (i > 0) {
            // The path grows with each round, so every directory is made inside the one before it.
            level += "/d" + std::to_string(i);
            ::mkdir(level.c_str(), 0755);
        }
        writeFile(level + "/f", "x");
    }
    server.start();
    ProtocolClient c(server.port());
    greet(c);

    // A trailing slash on the directory name is accepted.
    auto tree = c.command("stat tree/");
    ASSERT_EQ(tree.size(), 2u) << joinLines(tree);
    // The figure is the number of files followed by 1000000000 plus the size in KB. Each file is
    // rounded up by itself: 1, 1024 and 1025 bytes count as 1 + 1 + 2 = 4 KB, so three files give
    // "3" and "1000000004".
    EXPECT_TRUE(std::regex_match(tree[0], std::regex("HINT d [0-9]+ treeSizeKB 31000000004"))) << tree[0];
    // A single file is reported in bytes, not rounded to KB.
    EXPECT_EQ(c.command("stat tree/sub/k1"), (std::vector<std::string>{"HINT f 1025", "OK "}));
    auto empty = c.command("stat tree/empty");
    ASSERT_EQ(empty.size(), 2u);
    // No files and no KB: "0" followed by 1000000000. The size of the directory entry itself is
    // not counted.
    EXPECT_TRUE(std::regex_match(empty[0], std::regex("HINT d [0-9]+ treeSizeKB 01000000000"))) << empty[0];

    auto listing = c.command("list tree");
    // Three entries and the final OK. The files in sub are missing because list shows one level,
    // where stat adds up the whole tree.
    ASSERT_EQ(listing.size(), 4u) << joinLines(listing);
    EXPECT_TRUE(contains(listing, "HINT f 1 one"));
    // The entries may come in either order and the number after "d" is not fixed, so the test
    // counts the matching lines instead of comparing the listing.
    EXPECT_EQ(std::count_if(
                  listing.begin(), listing.end(),
                  [](const std::string& l) { return std::regex_match(l, std::regex("HINT d [0-9]+ (sub|empty)")); }),
              2);
    EXPECT_EQ(listing.back(), "OK list done");

    // Subdirectories are followed down to ten levels: d1 .. d10 count, d11 not.
    auto deep = c.command("stat deep");
    ASSERT_EQ(deep.size(), 2u) << joinLines(deep);
    // Eleven files of 1 KB each, from deep itself and d1 to d10: "11" followed by 1000000011. If
    // d11 were followed too, the figure would begin with 12.
    EXPECT_TRUE(std::regex_match(deep[0], std::regex("HINT d [0-9]+ treeSizeKB 111000000011"))) << deep[0];

    // The message about /../ also answers a path that begins with ".." or is just "..". A file and
    // a missing name get the same reply from list. Unlike list, stat needs an argument.
    const std::pair<const char*, const char*> errors[] = {
        {"stat missing", "ERR does not exist"},         {"stat", "ERR error in command"},
        {"stat ../etc", "ERR file name contains /../"}, {"stat tree/../../etc", "ERR file name contains /../"},
        {"list ..", "ERR file name contains /../"},     {"list file.txt", "ERR not a directory"},
        {"list missing", "ERR not a directory"},        {"list a b", "ERR error in command"},
    };
    for (const auto& [line, expected] : errors)
        EXPECT_EQ(c.reply(line), expected) << line;
}

// A PCM WAV file of CD format holding `seconds` of silence.
std::string cdWav(int seconds)
{
    // Writes the lowest n bytes of v, least significant first, as WAV headers need them: 44100 is
    // 0xAC44 and becomes 44 AC 00 00 in four bytes.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    // One second of CD audio is 44100 frames of 2 channels with 2 bytes each, 176400 bytes.
    uint32_t data = 176400u * static_cast<uint32_t>(seconds);
    // The RIFF size leaves out its own first 8 bytes: the header has 44, so 36 plus the data
    // remain.
    return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) +
           le(4, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

TEST(ProtocolCommands, AudioFilesShowTheirPlayingTime)
{
    ServerInstance server;
    writeFile(server.path("export/tone.wav"), cdWav(3));
    writeFile(server.path("export/broken.MP3"), "not audio at all");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    // The header plus three seconds: 44 + 529200 = 529244 bytes.
    std::string size = std::to_string(44 + 3 * 176400);
    EXPECT_EQ(c.command("stat tone.wav"), (std::vector<std::string>{"HINT f " + size + " WAV 3", "OK "}));
    // The ending is recognised in capitals as well. A file whose playing time cannot be found is
    // still shown, with 0 seconds; the 16 is the length of its text.
    EXPECT_EQ(c.command("stat broken.MP3"), (std::vector<std::string>{"HINT f 16 MP3 0", "OK "}));
    auto listing = c.command("list");
    // In a listing the kind and the seconds follow the name, while stat puts them right after the
    // size.
    EXPECT_TRUE(contains(listing, "HINT f " + size + " tone.wav WAV 3")) << joinLines(listing);
    EXPECT_TRUE(contains(listing, "HINT f 16 broken.MP3 MP3 0")) << joinLines(listing);
}

TEST(ProtocolCommands, JobOptionCommandsCheckTheirArguments)
{
    ServerInstance server;
    // Has to be set before the start; it is why setVerify is answered "not supported" below.
    server.configLine("verify=off");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    // The lines run in this order on one connection. The limits are tried on both sides: keys and
    // IDs of 33 characters are refused and a key of 32 is taken, copies 0 and 11 are refused and
    // 10 is taken. A speed of 99 is accepted at this point, and a flag such as setJoliet refuses
    // an argument.
    const std::pair<const char*, const char*> cases[] = {
        {"setAcceptKey", "ERR setAcceptKey <key>"},
        {"setAcceptKey 123456789012345678901234567890123", "ERR setAcceptKey <key>"},
        {"setAcceptKey 12345678901234567890123456789012", "OK "},
        {"setBootImage", "ERR setBootImage <filename>"},
        {"setBootImage /boot/../../x", "ERR file name contains /../"},
        {"setBootImage /boot/img", "OK "},
        {"setCopies", "ERR missing or invalid argument"},
        {"setCopies 0", "ERR missing or invalid argument"},
        {"setCopies 11", "ERR missing or invalid argument"},
        {"setCopies two", "ERR missing or invalid argument"},
        {"setCopies 10", "OK "},
        {"setMedium", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
        {"setMedium DVD-RAM", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
        {"setMedium CD-RW", "OK "},
        {"setProtocol", "ERR missing or invalid argument"},
        {"setProtocol x", "ERR missing or invalid argument"},
        {"setSpeed", "ERR missing or invalid argument"},
        {"setSpeed fast", "ERR missing or invalid argument"},
        {"setSpeed 99", "OK "},
        {"setVerify", "ERR not supported"},
        {"setVolumeID", "ERR setVolumeID <ID>"},
        {"setVolumeID 123456789012345678901234567890123", "ERR setVolumeID <ID>"},
        {"setWriteProtection", "ERR setWriteProtection <key>"},
        {"setWriteProtection k", "OK "},
        {"setWriter", "ERR error in command"},
        {"setWriter 1", "OK "},
        {"setJoliet 1", "ERR error in command"},
        {"setWaitForEmptyCD", "OK "},
        {"setOverburn", "OK "},
        {"setShowCdrecord", "OK "},
        {"setShowMkisofs", "OK "},
        {"resetOptions", "OK "},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(c.reply(line), expected) << line;
    // These flags take no argument and are accepted although no session is open.
    for (const char* flag :
         {"setBlankTOC", "setBurnOffline", "setCloseCD", "setDAO", "setDVDVideo", "setFormat", "setHFS",
          "setHideContents", "setJoliet", "setLaserOff", "setRejectEmptyCD", "setRejectWithoutUserID", "setRockRidge"})
        EXPECT_EQ(c.reply(flag), "OK ") << flag;
}

TEST(ProtocolCommands, MediumWaitAnswersAreAbsorbedAndBurningIsNotPretended)
{
    ServerInstance server;
    server.configLine("copySupport=off");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    // send() does not wait for a reply. If one of these lines were answered after all, each later
    // reply would arrive one command late, and the error texts expected below would not match.
    for (const char* absorbed :
         {"cancel", "setAcceptEmptyCD", "setAcceptKey2 k", "setAcceptMedium", "setAcceptWithoutUserID"})
        c.send(absorbed);
    // Nothing answered the absorbed lines: the next reply is noop's.
    EXPECT_EQ(c.command("noop"), std::vector<std::string>{"OK "});
    // No newSession was sent, so there is nothing to burn or to make an image of.
    EXPECT_EQ(c.reply("burnSession"), "ERR no open session");
    EXPECT_EQ(c.reply("createImage"), "ERR no open session");
    // Refused because of copySupport=off, not for want of a session.
    EXPECT_EQ(c.reply("burnCopy"), "ERR not supported");
}

TEST(ProtocolCommands, ProjectRecorder)
{
    ServerInstance server;
    writeFile(server.path("etc/accounts"), "bob:Bd7yuoW2d3w:\n");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    EXPECT_EQ(c.reply("setProtocol 4"), "OK ");
    // Projects belong to a user, so a checked login has to come first. Protocol 4 is set before it
    // because a protocol 1 login leaves the connection not logged in.
    EXPECT_EQ(c.reply("login bob secret"), "OK LOGIN completed");
    EXPECT_EQ(c.reply("saveProject my%20proj"), "OK ");
    // While recording, these lines are stored and not carried out: mkdir is answered OK although
    // no session is open.
    for (const char* line :
         {"add a%20file 1 2", "mkdir dir 755 0", "boot x", "medium CD-R", "mv a b", "rm c", "type data"})
        EXPECT_EQ(c.command(line), std::vector<std::string>{"OK "}) << line;
    // list runs and recording goes on
    EXPECT_EQ(c.command("list").back(), "OK list done");
    EXPECT_EQ(c.reply("rm d"), "OK ");
    // any other command ends the recording and runs
    EXPECT_EQ(c.reply("noop"), "OK ");
    // The same mkdir was answered OK above. Now it is carried out again and fails for want of a
    // session, which proves that the recording has ended.
    EXPECT_EQ(c.reply("mkdir dir 755 0"), "ERR no open session");

    std::string path = server.path("projects/bob/my proj");
    // The lines are kept as they were sent, still encoded, while the project name was decoded for
    // the file name. Neither list nor noop is in the file.
    EXPECT_EQ(readFile(path),
              "add a%20file 1 2\nmkdir dir 755 0\nboot x\nmedium CD-R\nmv a b\nrm c\ntype data\nrm d\n");
    struct stat st;
    ASSERT_EQ(::stat(server.path("projects/bob").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Each stored line comes back as a HINT for the client, still encoded; the server does not
    // carry them out.
    auto loaded = c.command("loadProject my%20proj");
    EXPECT_EQ(loaded, (std::vector<std::string>{"HINT add a%20file 1 2", "HINT mkdir dir 755 0", "HINT boot x",
                                                "HINT medium CD-R", "HINT mv a b", "HINT rm c", "HINT type data",
                                                "HINT rm d", "OK "}));
    // Fills st anew, since it still describes the directory; the listing ends with the
    // modification time of the project file.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    auto projects = c.command("listProjects");
    EXPECT_EQ(projects, (std::vector<std::string>{"HINT my%20proj 0 0 0 " + std::to_string(st.st_mtime), "OK "}));

    // The expected texts are std::string because one of them contains a path known only at run
    // time. Project names are checked after decoding: a%2Fb is a/b, and a slash is refused.
    const std::pair<const char*, std::string> errors[] = {
        {"loadProject other", "ERR Cannot open " + server.path("projects/bob/other")},
        {"loadProject ..", "ERR invalid project name"},
        {"saveProject a%2Fb", "ERR invalid project name"},
        {"saveProject ..", "ERR invalid project name"},
        {"saveProject", "ERR error in command"},
    };
    for (const auto& [line, expected] : errors)
        EXPECT_EQ(c.reply(line), expected) << line;

    // The login belongs to the connection: this second one is not logged in although the first
    // still is.
    ProtocolClient anonymous(server.port());
    greet(anonymous);
    EXPECT_EQ(anonymous.reply("saveProject p"), "ERR Not logged in.");
    // A connection without a user name uses the name "unknown", and no directory exists for it.
    EXPECT_EQ(anonymous.reply("listProjects"), "ERR Cannot open the directory " + server.path("projects") + "/unknown");
    // A user name derived by the client cannot lead out of the projects directory.
    EXPECT_EQ(anonymous.reply("system .."), "OK ");
    // The name is accepted here and refused when a directory is to be built from it.
    EXPECT_EQ(anonymous.reply("user noID x/../../.."), "OK ");
    EXPECT_EQ(anonymous.reply("listProjects"), "ERR invalid user name");
}

TEST(ProtocolCommands, FeatureLinesFollowTheConfiguration)
{
    ServerInstance a;
    a.start();
    ProtocolClient c(a.port());
    auto lines = c.greeting();
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> hints;
    // rfind with position 0 can match at the start alone, so this is a test for the prefix.
    for (const std::string& l : lines)
        if (l.rfind("HINT ", 0) == 0)
            hints.push_back(l);
    // The checks below use the indexes up to 7 and an iterator at begin() + 8, so a shorter list
    // has to end the test here.
    ASSERT_GE(hints.size(), 8u) << joinLines(lines);
    EXPECT_EQ(std::vector<std::string>(hints.begin(), hints.begin() + 4),
              (std::vector<std::string>{"HINT anonymousUse", "HINT audioCDSupport", "HINT copySupport",
                                        "HINT defaultSpeed 8 4 4"}));
    EXPECT_EQ(hints[4], "HINT maxCopies 10");
    // The top speed is matched by its form, since its value is not fixed here.
    EXPECT_TRUE(std::regex_match(hints[5], std::regex("HINT maxSpeed [0-9]+"))) << hints[5];
    EXPECT_EQ(hints[6], "HINT maxMBTransferPerProject 800");
    EXPECT_EQ(hints[7], "HINT verify");
    // Then what the writers and the disc rules offer: the DVD kinds of each
    // writer of the simulated world in turn, saveImageAs, writeProtection.
    EXPECT_EQ(std::vector<std::string>(hints.begin() + 8, hints.end()),
              (std::vector<std::string>{"HINT DVD-R DVD-RW DVD+R DVD+RW DVD-R DVD-RW DVD+R DVD+RW", "HINT saveImageAs",
                                        "HINT writeProtection"}));

    ServerInstance b;
    for (const char* line :
         {"anonymousUse=off", "audioCDSupport=off", "cdrdao=on", "copySupport=off", "defaultSpeed=12",
          "defaultSpeedAudio=2", "defaultSpeedCD-RW=6", "PAM=on", "maxCopies=1", "maxMBytesPerSession=650",
          "MP3decoding=on", "oggDecoding=on", "overburnSupport=on", "verify=off", "DVDSupport=off", "saveImageAs=off"})
        b.configLine(line);
    b.start();
    ProtocolClient d(b.port());
    hints.clear();
    // maxSpeed is left out so that the remaining lines can be compared exactly.
    for (const std::string& l : d.greeting())
        if (l.rfind("HINT ", 0) == 0 && l.rfind("HINT maxSpeed ", 0) != 0)
            hints.push_back(l);
    // Features that are off send no line at all, and neither does maxCopies=1. The three speeds
    // are the general one, audio and CD-RW: 12, 2 and 6. PAM=on shows up as managedAccounts, since
    // the accounts are then kept outside the server.
    EXPECT_EQ(hints, (std::vector<std::string>{"HINT cdrdao", "HINT defaultSpeed 12 2 6", "HINT managedAccounts",
                                               "HINT maxMBTransferPerProject 650", "HINT mp3", "HINT ogg",
                                               "HINT overburnSupport", "HINT writeProtection"}));
}

}  // namespace
