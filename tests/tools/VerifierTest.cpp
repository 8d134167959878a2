// DEZovivuv against discs burned by the simulator from real mkisofs images.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "ServerParsers.h"
#include "ToolRun.h"

using namespace tooltest;

namespace {

// Burns mkisofs images to simulated drives and checks what the verifier says when it compares the
// discs with their sources. SetUp writes a small text file and a blob of 2,300,000 bytes; a
// typical test then makes an image, inserts a blank, burns it and runs the verifier, in that order
// because each step uses the result of the one before. checkOutput passes the output through the
// server's own parser. A drive is named either by its address or by its device, so 1,0,0 and
// /dev/scd1 are the same one.
class VerifierTest : public ::testing::Test {
protected:
    World w;
    std::string src;

    void SetUp() override
    {
        src = w.path("session");
        writeFile(src + "/Readme With Long Name.txt", "hello\n");
        // The pattern repeats every 251 bytes, which does not divide the 2048-byte sector: 2048 %
        // 251 is 40. Neighbouring sectors therefore differ, and a read from the wrong one shows
        // up.
        std::string big(2300000, 0);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = (char)(i * 7 % 251);
        writeFile(src + "/Data/Nested/blob.bin", big);
    }

    void burn(const std::string& drive, const std::string& iso, bool multi = true)
    {
        std::vector<std::string> args{"dev=" + drive, "-v", "-data", iso};
        // With -multi the disc stays open for a further session, which the two-session test needs;
        // without it the disc is closed.
        if (multi)
            args.insert(args.begin() + 1, "-multi");
        Result r = w.run("cdrecord-dummy", args, true);
        ASSERT_EQ(0, r.rc) << r.out;
    }

    // Checks the lines the server relies on, read by the server's parser;
    // returns the "error:" lines.
    std::vector<std::string> checkOutput(const Result& r)
    {
        std::vector<std::string> errors;
        VerifierLines lines;
        for (const std::string& l : serverLines(r.out)) {
            lines.parseLine(l.c_str());
            if (lines.lineKind == VerifierLines::errorLine)
                errors.push_back(l);
            // A progress line has to carry a number the parser could read, at least 1.
            if (lines.lineKind == VerifierLines::progress) {
                EXPECT_GE(lines.mbVerified, 1);
            }
        }
        // The parser keeps its own error count, which must agree with the lines classified one by
        // one above.
        EXPECT_EQ(errors.size(), (size_t)lines.errors);
        return errors;
    }
};

TEST_F(VerifierTest, BurnedTreeMatchesItsSourceAndAChangedByteIsOneError)
{
    std::string iso = w.path("s.iso");
    makeIso(src, iso);
    w.sim({"insert", "1,0,0", "CD-R"});
    burn("1,0,0", iso, false);

    Result ok = w.run("DEZovivuv-dummy", {"maxSpeed=16", src, "/dev/scd1"}, true);
    EXPECT_EQ(0, ok.rc) << ok.out;
    EXPECT_TRUE(checkOutput(ok).empty());
    // The blob alone is a little over 2 MB, so a complete run has to pass this mark.
    EXPECT_TRUE(hasLine(serverLines(ok.out), "2 MB, "));

    std::string blob = src + "/Data/Nested/blob.bin";
    std::string original = readFile(blob);
    std::string data = original;
    // Flipping the lowest bit always changes the byte and leaves the file size alone, so exactly
    // one content error is due. The index starts at 0, as does the position in the message.
    data[123456] ^= 1;
    writeFile(blob, data);
    Result bad = w.run("DEZovivuv-dummy", {src, "1,0,0"}, true);
    EXPECT_NE(0, bad.rc);
    std::vector<std::string> errors = checkOutput(bad);
    ASSERT_EQ(1u, errors.size()) << bad.out;
    EXPECT_NE(std::string::npos, errors[0].find("/Data/Nested/blob.bin differs at byte 123456"));

    // The real verifier reads the same image as a plain file.
    writeFile(blob, original);
    Result direct = w.run("DEZovivuv", {iso, w.image("1,0,0")}, true);
    EXPECT_EQ(0, direct.rc) << direct.out;
}

TEST_F(VerifierTest, MissingAndResizedFilesAreReported)
{
    std::string iso = w.path("s.iso");
    makeIso(src, iso);
    w.sim({"insert", "1,0,0", "CD-R"});
    burn("1,0,0", iso);
    // Both changes come after the burn, so the disc still holds the old state: one file is absent
    // there, and the other has the 6 bytes of "hello\n" against 18 in the source.
    writeFile(src + "/new.txt", "not burned\n");
    writeFile(src + "/Readme With Long Name.txt", "hello, longer now\n");
    Result r = w.run("DEZovivuv-dummy", {src, "/dev/scd1"}, true);
    EXPECT_EQ(1, r.rc);
    std::vector<std::string> errors = checkOutput(r);
    ASSERT_EQ(2u, errors.size()) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("error: /new.txt is missing on the disc"));
    EXPECT_NE(std::string::npos, r.out.find("error: /Readme With Long Name.txt has 6 bytes on the disc instead of 18"));
}

TEST_F(VerifierTest, SecondSessionIsVerifiedAndItsHeaderRead)
{
    std::string s1 = w.path("s1.iso");
    makeIso(src, s1, {"-p", "Key: alice, DORizuver Pro 2.6.6"});
    w.sim({"insert", "1,1,0", "CD-R"});
    burn("1,1,0", s1);
    // Prints the start of the last session and the next writable address. It must run between the
    // two burns, because the second image is built for exactly that position.
    Result ms = w.run("cdrecord-dummy", {"dev=1,1,0", "-msinfo"});
    long last, next;
    ASSERT_EQ(2, sscanf(ms.out.c_str(), "%ld,%ld", &last, &next));

    std::string src2 = w.path("session2");
    writeFile(src2 + "/second/notes.txt", "added later\n");
    std::string s2 = w.path("s2.iso");
    // -C places the new session and -M merges in the directory of the earlier one. That merge is
    // why the first tree can still be verified below.
    makeIso(src2, s2,
            {"-p", "Key: bob, DORizuver Pro 2.6.6", "-C", std::to_string(last) + "," + std::to_string(next), "-M",
             w.image("1,1,0")});
    burn("1,1,0", s2);

    Result r = w.run("DEZovivuv-dummy", {src2, "/dev/scd2"}, true);
    EXPECT_EQ(0, r.rc) << r.out;
    // The first session's files are still reachable through the last one.
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {src, "/dev/scd2"}, true).rc);

    Result h1 = w.run("DEZovivuv-dummy", {"-readISOHeader", "0", "/dev/scd2"}, true);
    EXPECT_TRUE(hasLine(serverLines(h1.out), "preparer ID = Key: alice, DORizuver Pro 2.6.6"));
    // The second session starts at `next`, so its header is read there, while sector 0 still gives
    // the first one's.
    Result h2 = w.run("DEZovivuv-dummy", {"-readISOHeader", std::to_string(next), "/dev/scd2"}, true);
    EXPECT_TRUE(hasLine(serverLines(h2.out), "preparer ID = Key: bob, DORizuver Pro 2.6.6")) << h2.out;
}

TEST_F(VerifierTest, ImageAndReaderSourcesCompareByteForByte)
{
    std::string iso = w.path("master.iso");
    makeIso(src, iso);
    w.sim({"insert", "0,0,0", "CD-ROM", iso});
    w.sim({"insert", "1,0,0", "CD-R"});
    // -isosize takes the length from the ISO file system on the source disc, so the copy covers
    // the image and not whatever the drive reports as the track size.
    Result copy = w.run("cdrecord-dummy", {"dev=1,0,0", "-v", "-isosize", "/dev/scd0"}, true);
    ASSERT_EQ(0, copy.rc) << copy.out;
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {"/dev/scd0", "/dev/scd1"}, true).rc);
    EXPECT_EQ(0, w.run("DEZovivuv-dummy", {iso, "/dev/scd1"}, true).rc);

    // Set only after the two matching runs, since the fault makes a verify report a difference
    // although the data is equal.
    w.sim({"fault", "1,0,0", "verifydiff"});
    Result diff = w.run("DEZovivuv-dummy", {iso, "/dev/scd1"}, true);
    EXPECT_EQ(1, diff.rc);
    EXPECT_EQ(1u, checkOutput(diff).size()) << diff.out;
}

TEST_F(VerifierTest, PlainAndJolietNamesAreMatched)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {{"plain", {}}, {"plain-full", {"-follow-links", "-full-iso9660-filenames"}}, {"joliet", {"-J"}}};
    // The images are built by hand because makeIso always adds -R and -J, which would preserve the
    // long names this test wants altered. They are inserted as finished discs, without a burn.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = w.path(std::string("tree-") + c.name);
        writeFile(dir + "/readme.txt", "plain names\n");
        writeFile(dir + "/docs/a.txt", "a\n");
        // Names that mkisofs changes on a plain ISO 9660 disc.
        writeFile(dir + "/Big File.txt", "spaces\n");
        writeFile(dir + "/my.docs/b-c.txt", "dots and dashes\n");
        writeFile(dir + "/NOTES", "no extension\n");
        std::string iso = w.path(std::string(c.name) + ".iso");
        std::vector<std::string> argv{"mkisofs", "-quiet"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"-o", iso, dir});
        // Each pass puts its image into the same drive, so a case does not depend on the disc of
        // the one before.
        ASSERT_EQ(0, runPlain(argv).rc);
        w.sim({"insert", "1,0,0", "CD-R", iso});
        Result r = w.run("DEZovivuv-dummy", {dir, "1,0,0"}, true);
        EXPECT_EQ(0, r.rc) << r.out;
    }
}

TEST_F(VerifierTest, CancelMarkerStopsTheVerifier)
{
    std::string iso = w.path("s.iso");
    makeIso(src, iso);
    // The real verifier paced to 8x needs about two seconds for this image.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        std::string prog = binDir() + "/DEZovivuv";
        execl(prog.c_str(), prog.c_str(), "maxSpeed=8", iso.c_str(), iso.c_str(), (char*)nullptr);
        _exit(128);
    }
    // The parent's copy of the write end must go, or the read loop below would never reach end of
    // file.
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char buf[512];
    // Waiting for this line proves that the verifier is already at work, so the marker interrupts
    // a running comparison.
    ASSERT_NE(nullptr, fgets(buf, sizeof buf, f));  // the first "1 MB, ..." line
    EXPECT_NE(nullptr, strstr(buf, "1 MB, ")) << buf;
    // The marker carries the verifier's pid, which is the one fork returned because exec keeps it.
    std::string marker = "/tmp/TAVcancel-" + std::to_string(pid);
    writeFile(marker, "");
    std::string rest;
    while (fgets(buf, sizeof buf, f))
        rest += buf;
    fclose(f);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Cancelling has its own status, 2, apart from the 1 that the other tests expect for
    // differences and bad arguments.
    EXPECT_EQ(2, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, rest.find("verify cancelled")) << rest;
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The marker lies outside the world's directory, so it is removed here in case the verifier
    // left it behind.
    std::filesystem::remove(marker);
}

TEST_F(VerifierTest, BadArgumentsAndMissingDisc)
{
    EXPECT_EQ(1, w.run("DEZovivuv-dummy", {}, true).rc);
    EXPECT_EQ(1, w.run("DEZovivuv-dummy", {"maxSpeed=x", src, "1,0,0"}, true).rc);
    // The world is fresh and nothing has been inserted yet, so this has to come before the insert
    // below.
    Result none = w.run("DEZovivuv-dummy", {src, "1,0,0"}, true);
    EXPECT_EQ(1, none.rc);
    EXPECT_NE(std::string::npos, none.out.find("no medium in 1,0,0"));
    w.sim({"insert", "1,0,0", "CD-R"});
    // A blank disc has no volume header, so no preparer line may appear.
    Result blank = w.run("DEZovivuv-dummy", {"-readISOHeader", "0", "1,0,0"}, true);
    EXPECT_FALSE(hasLine(serverLines(blank.out), "preparer ID = "));
}

}  // namespace
