// Uploads into a session through the real server: file trees with mode and
// time, track numbering, dummies, links, checksums, quotas and a client that
// goes away in the middle of a file.

#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

// Drives a server over its line protocol and compares the replies with the track files, counters
// and log lines that result. Every test starts its own server and logs in as bob, so session x
// lives in spool/bob-x. A session must be open before an upload, which is either one putFile or
// putFileStart, putFileContinue and putFileEnd in that order. Uploaded bytes follow their command
// line directly, so a byte count that is not fully read would turn data into commands; the noop
// calls check for that. closeSession writes the counters to DORizuver.info, and openSession reads
// them back to choose the next track number.
TEST(StoreUpload, FileTreeLandsInTheFirstTrackWithModeAndTime)
{
    ServerInstance server;
    startServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession tree"), "OK ");
    const std::string big = pattern(70000);
    // Names travel percent-encoded, as a space separates arguments; on disk this one is "a b.txt".
    // Its parent /docs was not created beforehand and comes with the file.
    EXPECT_EQ(c->reply("putFileStart /docs/a%20b.txt"), "OK file created");
    EXPECT_EQ(finalOf(withBytes(*c, "putFileContinue 5", "hello")), "OK file continued");
    EXPECT_EQ(c->reply("putFileEnd 640 1000000000"), "OK file closed");
    // The mode asked for is 755, but the table below expects 0700: a directory keeps the owner's
    // bits only, while files keep theirs as sent.
    EXPECT_EQ(c->reply("mkdir /docs/empty 755 1100000000"), "OK directory created");
    EXPECT_EQ(c->reply("putFileStart /docs/sub/big.bin"), "OK file created");
    // The two blocks, 30000 and 40000 bytes, must join to the 70000 bytes of big without a gap or
    // overlap.
    EXPECT_EQ(finalOf(withBytes(*c, "putFileContinue 30000", big.substr(0, 30000))), "OK file continued");
    EXPECT_EQ(finalOf(withBytes(*c, "putFileContinue 40000", big.substr(30000))), "OK file continued");
    EXPECT_EQ(c->reply("putFileEnd 600 1200000000"), "OK file closed");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /top.txt 3 644 1300000000", "xyz")), "OK file stored");
    EXPECT_EQ(c->reply("noop"), "OK ");

    const std::string track = server.path("spool/bob-tree/track001");
    EXPECT_EQ(readFile(track + "/docs/a b.txt"), "hello");
    EXPECT_EQ(readFile(track + "/docs/sub/big.bin"), big);
    EXPECT_EQ(readFile(track + "/top.txt"), "xyz");
    struct Expect {
        const char* rel;
        unsigned mode;
        long mtime;
    } expects[] = {{"/docs/a b.txt", 0640, 1000000000},
                   {"/docs/sub/big.bin", 0600, 1200000000},
                   {"/top.txt", 0644, 1300000000},
                   {"/docs/empty", 0700, 1100000000}};
    for (const Expect& e : expects) {
        struct stat st = lstatOf(track + e.rel);
        // The mask drops the file type bits from st_mode and keeps the permission and set-id bits.
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.rel;
        EXPECT_EQ(static_cast<long>(st.st_mtime), e.mtime) << e.rel;
    }
    // The directory still holds big.bin, so remove has to work recursively.
    EXPECT_EQ(c->reply("remove /docs/sub"), "OK file removed");
    EXPECT_FALSE(fileExists(track + "/docs/sub"));
    // The counters are saved when the session closes.
    EXPECT_EQ(c->reply("closeSession"), "OK ");
    auto info = c->command("getSessionInfo tree");
    // The count is of files uploaded: a b.txt, big.bin and top.txt make 3. The directory made by
    // mkdir does not count, and removing /docs/sub does not lower the number.
    EXPECT_EQ(joinLines(info), "HINT files 3\nHINT tracks 1\nOK \n");
    // An unknown session is answered with zeros, not with an error.
    EXPECT_EQ(joinLines(c->command("getSessionInfo none")), "HINT files 0\nHINT tracks 0\nOK \n");
    auto sessions = c->command("listSessions");
    EXPECT_EQ(joinLines(sessions), "HINT tree\nOK \n");
}

TEST(StoreUpload, TrackNumbersGoOnAfterReopening)
{
    ServerInstance server;
    startServer(server);
    auto c = loggedIn(server);
    const std::string dir = server.path("spool/bob-num");
    EXPECT_EQ(c->reply("newSession num"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /a 1 644 0", "a")), "OK file stored");
    EXPECT_EQ(c->reply("closeSession"), "OK ");
    // The single byte counts as 1 KB, so sizes are not rounded down.
    EXPECT_EQ(readFile(dir + "/DORizuver.info"), "sizeInKBytes=1\nfiles=1\ntracks=1\n");

    EXPECT_EQ(joinLines(c->command("openSession num")), "HINT files 1\nHINT tracks 1\nOK \n");
    // Starting a data track and closing a session without audio are no
    // internal errors.
    ASSERT_TRUE(server.waitForLog("read previous session"));
    // This search for a missing text means something only after the wait above, when the log has
    // reached the reopening.
    EXPECT_EQ(server.output().find("audioToWAV == NULL"), std::string::npos) << server.output();
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /b 1 644 0", "b")), "OK file stored");
    EXPECT_EQ(c->reply("closeSession"), "OK ");
    EXPECT_TRUE(isFile(dir + "/track002/b"));

    // Edited while the session is closed, so that no save at closing overwrites it. Only track001
    // and track002 exist, yet tracks=3 makes the next one track004: the number comes from this
    // file, not from the directories found.
    writeFile(dir + "/DORizuver.info", "sizeInKBytes=2\nfiles=2\ntracks=3\n");
    EXPECT_EQ(joinLines(c->command("openSession num")), "HINT files 2\nHINT tracks 3\nOK \n");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /c 1 644 0", "c")), "OK file stored");
    EXPECT_TRUE(isFile(dir + "/track004/c"));
    // newSession starts afresh.
    EXPECT_EQ(c->reply("newSession num"), "OK ");
    EXPECT_FALSE(fileExists(dir + "/track004"));
}

TEST(StoreUpload, DummiesHaveTheAnnouncedSize)
{
    ServerInstance server;
    startServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession dum"), "OK ");
    EXPECT_EQ(c->reply("putDummy /d.bin 100000 644 1000 disc%201/file"), "OK dummy created");
    // The header "///... 20 abc *" takes 15 characters and the test expects 8 zero bytes after it,
    // 23 in all, so 20 is too small and 23 just fits.
    EXPECT_EQ(c->reply("putDummy /small 20 644 1000 abc"), "ERR error in command");
    EXPECT_EQ(c->reply("putDummy /exact 23 644 1000 abc"), "OK dummy created");
    const std::string track = server.path("spool/bob-dum/track001");
    // The reference after the time is written as it was sent, with %20 left encoded, unlike a file
    // name.
    std::string d = readFile(track + "/d.bin");
    const std::string head = "///... 100000 disc%201/file *";
    ASSERT_EQ(d.size(), 100000u);
    EXPECT_EQ(d.substr(0, head.size()), head);
    EXPECT_EQ(d.find_first_not_of('\0', head.size()), std::string::npos);
    EXPECT_EQ(readFile(track + "/exact"), "///... 23 abc *" + std::string(8, '\0'));
}

TEST(StoreUpload, LinkedDirectoriesAndTheirChecksums)
{
    ServerInstance server;
    startServer(server);
    const std::string exported = server.path("export/music");
    ::mkdir(exported.c_str(), 0755);
    ::mkdir((exported + "/cd 1").c_str(), 0755);
    writeFile(exported + "/cd 1/one.txt", "first file\n");
    writeFile(exported + "/big.bin", pattern(2500 * 1024));
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession links"), "OK ");
    // The source name is relative to the export directory. With md5, lines starting with 710
    // (digests) and 711 (progress) come before the final reply.
    auto lines = c->command("linkFile /m music md5");
    ASSERT_EQ(finalOf(lines), "OK file linked") << joinLines(lines);
    const std::string track = server.path("spool/bob-links/track001");
    EXPECT_EQ(linkTarget(track + "/m"), exported);

    // Every file's digest as md5sum computes it, under its name in the session.
    std::vector<std::string> digests, progress;
    for (const std::string& l : lines) {
        if (l.rfind("710 ", 0) == 0)
            digests.push_back(l.substr(4));
        else if (l.rfind("711 ", 0) == 0)
            progress.push_back(l.substr(4));
    }
    // Both sides are sorted because the order in which a directory's entries are visited is not
    // fixed.
    std::sort(digests.begin(), digests.end());
    std::string bigSum = captureShell("md5sum '" + exported + "/big.bin' | cut -c1-32");
    std::string oneSum = captureShell("md5sum '" + exported + "/cd 1/one.txt' | cut -c1-32");
    // Removes the newline that the shell output ends with; otherwise the comparison below would
    // fail.
    bigSum.pop_back();
    oneSum.pop_back();
    std::vector<std::string> expected = {bigSum + "  m/big.bin", oneSum + "  m/cd%201/one.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(digests, expected) << joinLines(lines);
    // 2500 KB: two reports of 1024 KB, then the rest of the big file and the
    // small file's 0 KB.
    std::sort(progress.begin(), progress.end());
    // The reports are sorted as text, which puts "1024 KB" before "452 KB".
    EXPECT_EQ(progress, (std::vector<std::string>{"0 KB", "1024 KB", "1024 KB", "452 KB"})) << joinLines(lines);

    // Nothing reaches through the link or out of the export directory.
    EXPECT_EQ(c->reply("putFileStart /m/new.txt"), "ERR file name contains link");
    EXPECT_EQ(c->reply("mkdir /m/sub 755 0"), "ERR file name contains link");
    EXPECT_EQ(c->reply("remove /m/cd%201"), "ERR file name contains link");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /m/x 4 644 0", "abcd")), "ERR file name contains link");
    EXPECT_EQ(c->reply("linkFile /e ../etc"), "ERR file name contains /../");
    EXPECT_EQ(c->reply("putFileStart /a/../../b"), "ERR file name contains /../");
    EXPECT_EQ(c->reply("linkFile /n nothing"), "ERR The file nothing does not exist on the server");
    // The refused putFile announced 4 bytes; a plain OK here shows they were read and not taken
    // for a command.
    EXPECT_EQ(c->reply("noop"), "OK ");
    // The refused remove named the directory of this file, so its survival shows that nothing was
    // deleted through the link.
    EXPECT_TRUE(fileExists(exported + "/cd 1/one.txt"));
    EXPECT_FALSE(fileExists(exported + "/new.txt"));
    EXPECT_FALSE(fileExists(exported + "/sub"));
}

TEST(StoreUpload, UploadsStayInStepWhenTheyFail)
{
    ServerInstance server;
    startServer(server, {"maxMBytesPerSession=1"});
    auto c = loggedIn(server);
    // Without a session, the announced bytes are still read.
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /x 5 644 0", "abcde")), "ERR no open session");
    EXPECT_EQ(finalOf(withBytes(*c, "putFileContinue 4", "wxyz")), "ERR no open session");
    EXPECT_EQ(c->reply("noop"), "OK ");
    EXPECT_EQ(c->reply("newSession q"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFileContinue 3", "abc")), "ERR no open file");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /../x 3 644 0", "abc")), "ERR file name contains /../");
    // 999 is no octal number, so the mode is refused, again after the 3 bytes.
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /x 3 999 0", "abc")), "ERR error in command");
    // Over the session quota: refused before a byte is written.
    const std::string block = pattern(600 * 1024);
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /one 614400 644 0", block)), "OK file stored");
    EXPECT_EQ(c->reply("putFileStart /two"), "OK file created");
    // 600 KB are stored already, and 600 more would make 1200 KB against the limit of 1024 KB.
    EXPECT_EQ(finalOf(withBytes(*c, "putFileContinue 614400", block)), "ERR session to big");
    // The refused block leaves the file open, so it can still be closed; it stays in the track
    // with no content.
    EXPECT_EQ(c->reply("putFileEnd 644 0"), "OK file closed");
    EXPECT_EQ(c->reply("noop"), "OK ");
    EXPECT_EQ(readFile(server.path("spool/bob-q/track001/two")), "");
    EXPECT_EQ(readFile(server.path("spool/bob-q/track001/one")), block);
}

TEST(StoreUpload, RefusedUploadsLeaveNoFileAndCountNothing)
{
    ServerInstance server;
    startServer(server, {"maxMBytesPerSession=1"});
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession refused"), "OK ");
    const std::string dir = server.path("spool/bob-refused");
    // Far beyond the quota: refused before anything is allocated.
    EXPECT_EQ(c->reply("putDummy /d.bin 99999999999999 644 0 ref"), "ERR session to big");
    EXPECT_EQ(c->reply("putDummy /e.bin 2000000 644 0 ref"), "ERR session to big");
    const std::string big = pattern(1100 * 1024);
    // 1100 KB exceed the whole quota of 1024 KB, so this fails even in an empty session.
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /f.bin " + std::to_string(big.size()) + " 644 0", big)),
              "ERR session to big");
    EXPECT_EQ(c->reply("noop"), "OK ");
    // The track directory comes with the first accepted upload, so refusals alone leave neither a
    // directory nor a used track number.
    EXPECT_FALSE(fileExists(dir + "/track001"));
    EXPECT_EQ(c->reply("closeSession"), "OK ");
    EXPECT_EQ(readFile(dir + "/DORizuver.info"), "sizeInKBytes=0\nfiles=0\ntracks=0\n");

    // A file that fits after one that did not: the quota still has all its room.
    EXPECT_EQ(joinLines(c->command("openSession refused")), "HINT files 0\nHINT tracks 0\nOK \n");
    const std::string fits = pattern(1000 * 1024);
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /g.bin " + std::to_string(fits.size()) + " 644 0", fits)),
              "OK file stored");
    // 1000 KB are used and 100000 bytes are about 98 KB more, past 1024 KB.
    EXPECT_EQ(c->reply("putDummy /h.bin 100000 644 0 ref"), "ERR session to big");
    EXPECT_EQ(c->reply("closeSession"), "OK ");
    // (Counted in KB per block written: the part that came with the command
    // line is a block of its own.)
    std::string info = readFile(dir + "/DORizuver.info");
    // If the first 500 bytes came with the command line, they would count as 1 KB and the other
    // 1023500 bytes, rounded up, as 1000 KB: 1001 together.
    EXPECT_TRUE(info == "sizeInKBytes=1000\nfiles=1\ntracks=1\n" || info == "sizeInKBytes=1001\nfiles=1\ntracks=1\n")
        << info;
    EXPECT_EQ(readFile(dir + "/track001/g.bin"), fits);
    EXPECT_FALSE(fileExists(dir + "/track001/h.bin"));
}

TEST(StoreUpload, ClientGoneInTheMiddleOfAFileLeavesAUsableSession)
{
    ServerInstance server;
    startServer(server);
    const std::string data = pattern(30000);
    {
        auto c = loggedIn(server);
        EXPECT_EQ(c->reply("newSession drop"), "OK ");
        EXPECT_EQ(finalOf(withBytes(*c, "putFile /whole 10 644 0", "0123456789")), "OK file stored");
        EXPECT_EQ(c->reply("putFileStart /part"), "OK file created");
        // Announces 100000 bytes but sends 30000, so the server is still waiting for data when the
        // connection closes.
        c->send("putFileContinue 100000");
        c->sendBytes(data);
        c->close();
    }
    ASSERT_TRUE(server.waitForLog("unexpected end of inStream")) << server.output();
    // Wait for the old connection to end before reopening, since the counters are saved only when
    // its session closes.
    ASSERT_TRUE(server.waitForLog("Server::~Server terminated"));
    auto c = loggedIn(server);
    // No closeSession was sent, yet the counters were saved, and the broken-off file counts as the
    // second one.
    EXPECT_EQ(joinLines(c->command("openSession drop")), "HINT files 2\nHINT tracks 1\nOK \n");
    const std::string track = server.path("spool/bob-drop/track001");
    EXPECT_EQ(readFile(track + "/part"), data);
    EXPECT_EQ(readFile(track + "/whole"), "0123456789");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /after 2 644 0", "ok")), "OK file stored");
    // Reopening with tracks 1 puts the next upload in track002, apart from the partial file.
    EXPECT_TRUE(isFile(server.path("spool/bob-drop/track002/after")));
}

}  // namespace
