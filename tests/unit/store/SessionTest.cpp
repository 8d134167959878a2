// Sessions: the info file, track numbering, data files and their names,
// links, dummies and the byte accounting of uploads from a stream.

#include <cstring>
#include <string>

#include "base/Exception.h"
#include "StoreFixture.h"

namespace {

TEST(SessionInfoFile, LinesAreSplitLikeConfigurationLines)
{
    // Equals signs, blanks and tabs all separate key from value, alone or in a run: "tracks==  7
    // \r\n" gives "tracks" and "7", with the blanks and line end after the value dropped. A key
    // without a value still counts as a setting, while comment lines and blank lines do not.
    struct Case {
        const char* line;
        bool isSetting;
        const char* key;
        const char* value;
    } cases[] = {
        {"sizeInKBytes=12\n", true, "sizeInKBytes", "12"},
        {"  \tfiles = 3 \t\n", true, "files", "3"},
        {"tracks\t4", true, "tracks", "4"},
        {"tracks==  7  \r\n", true, "tracks", "7"},
        {"# tracks=9\n", false, "", ""},
        {"   \n", false, "", ""},
        {"onlykey\n", true, "onlykey", ""},
    };
    for (const Case& c : cases) {
        String key, value;
        EXPECT_EQ(Session::splitInfoLine(c.line, key, value), c.isSetting) << c.line;
        // For a line that is no setting only the return value is checked; the empty strings in
        // those rows are fillers, not a promise about key and value.
        if (c.isSetting) {
            EXPECT_EQ(key.str(), c.key) << c.line;
            EXPECT_EQ(value.str(), c.value) << c.line;
        }
    }
}

TEST(SessionInfoFile, ReadsTheThreeCountersAndIgnoresTheRest)
{
    TempDir dir("dz-info");
    // The content mixes both separators, indentation, a comment and an unknown key, and leaves out
    // sizeInKBytes on purpose.
    writeFile(dir.file("DORizuver.info"), "# written by hand\nfiles = 5\nother=99\n  tracks\t2\n");
    int files = 0, tracks = 0, size = 0;
    Session::readInfo(String(dir.path().c_str()), files, tracks, size);
    EXPECT_EQ(files, 5);
    EXPECT_EQ(tracks, 2);
    EXPECT_EQ(size, 0);  // missing key
    // A directory without an info file is an error, unlike a file that merely lacks a key.
    TempDir empty("dz-info");
    try {
        Session::readInfo(String(empty.path().c_str()), files, tracks, size);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "internal error: Cannot read sessionInfo.");
    }
}

// The info file is replaced as a whole: a reader finds the old version or
// the new one, and a version that cannot be written leaves the old in place.
TEST(SessionInfoFile, WrittenThroughANewFileAndARename)
{
    TempDir dir("dz-info");
    String path(dir.path().c_str());
    ASSERT_TRUE(Session::writeInfoFile(path, 2, 3, 40, true));
    // The open=1 line comes from the last argument being true. A closed session's file has no such
    // line, as the final check of this test shows.
    EXPECT_EQ(readFile(dir.file("DORizuver.info")), "sizeInKBytes=40\nfiles=2\ntracks=3\nopen=1\n");
    int files = 0, tracks = 0;
    long size = 0;
    // Starts as true so that the false expected below must have been set by readInfoFile.
    bool trusted = true;
    ASSERT_TRUE(Session::readInfoFile(path, files, tracks, size, &trusted));
    EXPECT_FALSE(trusted);  // written by a session that is open
    ASSERT_TRUE(Session::writeInfoFile(path, 2, 3, 41, false));
    ASSERT_TRUE(Session::readInfoFile(path, files, tracks, size, &trusted));
    EXPECT_TRUE(trusted);
    EXPECT_EQ(size, 41);
    // The rename has to use up the new file; a leftover would mean the data was copied or the last
    // step was skipped.
    EXPECT_FALSE(fileExists(dir.file("DORizuver.info.new")));
    // A directory in the way of the new file: nothing is written, the old
    // version stays.
    ::mkdir(dir.file("DORizuver.info.new").c_str(), 0700);
    // The counters differ from the stored 2, 3 and 41, so even a partial overwrite of the old
    // version would show in the next check.
    EXPECT_FALSE(Session::writeInfoFile(path, 9, 9, 99, false));
    EXPECT_EQ(readFile(dir.file("DORizuver.info")), "sizeInKBytes=41\nfiles=2\ntracks=3\n");
}

class SessionTest : public StoreFixture {
protected:
    // The limit of 1024 KB is low enough for the stream upload test to reach it with one file, and
    // the other tests stay well below it.
    void SetUp() override { configure("maxMBytesPerSession=1\n"); }
};

TEST_F(SessionTest, TracksAreNumberedAcrossKindsAndReopening)
{
    // Locals are destroyed in reverse order, so declaring the store and the connection first makes
    // them outlive the session created from them. The other session tests keep the same order.
    Store store;
    auto c = connection();
    const std::string dirPath = sessionDir("ann-t");
    {
        // The inner scope destroys this session before the checks below, which expect the info
        // file of a closed session, and before the same session is opened again.
        std::unique_ptr<Session> s(store.createSession(*c, "ann", "t", false));
        s->putFileStart("a/b.txt");
        s->putFileContinue("hello", 5);
        s->closeFile(0640, 1000000000);
        // The first file opened data track 1 by itself, so the wav track gets number 2. It also
        // ends that data track: the next file cannot go on in track001 and starts track003.
        String wav = s->newTrack("wav");
        EXPECT_EQ(wav.str(), dirPath + "/track002.wav");
        s->putFileStart("c.txt");
        EXPECT_EQ(s->currentTrack.str(), dirPath + "/track003");
        s->putFileStart("d.txt");  // the same data track goes on
        EXPECT_EQ(s->tracks, 3);
        EXPECT_EQ(s->files, 3);
    }
    EXPECT_EQ(readFile(dirPath + "/track001/a/b.txt"), "hello");
    struct stat st;
    ASSERT_EQ(::stat((dirPath + "/track001/a/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // Directory "a" was never asked for; putFileStart made it on the way to the file, with access
    // for the owner alone.
    ASSERT_EQ(::stat((dirPath + "/track001/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Five bytes in all are recorded as 1 KB, not rounded down to 0. The three files are b.txt,
    // c.txt and d.txt; the wav track counts as a track but not as a file.
    EXPECT_EQ(readFile(dirPath + "/DORizuver.info"), "sizeInKBytes=1\nfiles=3\ntracks=3\n");

    std::unique_ptr<Session> s(store.createSession(*c, "ann", "t", false));
    EXPECT_EQ(s->tracks, 3);
    // Track 3 was a data track too, but a reopened session does not go on in it: the first file
    // opens track 4.
    s->putFileStart("e.txt");
    EXPECT_EQ(s->currentTrack.str(), dirPath + "/track004");
    EXPECT_STREQ(Session::trackSuffix("image"), ".iso");
    // The suffix names what is stored, not what was sent: an ogg upload is kept as wav. A data
    // track is a directory and has no suffix.
    EXPECT_STREQ(Session::trackSuffix("ogg"), ".wav");
    EXPECT_STREQ(Session::trackSuffix("dir"), "");
}

TEST_F(SessionTest, TrackIterationFollowsNumbersWhateverTheWidth)
{
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "it", false));
    const std::string d = sessionDir("ann-it");
    ::mkdir((d + "/track001").c_str(), 0700);
    // This is a plain file, yet the walk below reports it as "dir": the kind follows from the
    // missing suffix, not from what is on the disk.
    writeFile(d + "/track2", "");
    writeFile(d + "/track003.iso", "");
    writeFile(d + "/track005.wav", "");  // after a gap: not reached
    std::vector<std::string> walked;
    // The session itself holds the position of the walk, and an empty String marks its end.
    // Numbers 1, 2 and 3 are found whether written as 001 or 2; the missing 4 stops it.
    for (String t = s->firstTrack(); !t.isEmpty(); t = s->nextTrack())
        walked.push_back(std::string(Session::trackKind(t)) + " " + t.str().substr(d.size() + 1));
    EXPECT_EQ(walked, (std::vector<std::string>{"dir track001", "dir track2", "image track003.iso"}));
}

TEST_F(SessionTest, ReplacingAnExistingNameRemovesTheOldFileOrTree)
{
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "r", false));
    s->mkdir("x/deep/er", 1000);
    s->putFileStart("x/deep/er/f");
    s->putFileContinue("old", 3);
    // The file "f" is still open here and lies inside the tree that has to go, so starting "x"
    // must both end that file and remove the tree with its contents.
    s->putFileStart("x");  // a file where the tree was
    s->putFileContinue("new", 3);
    s->closeFile(-1, 0);
    EXPECT_EQ(readFile(sessionDir("ann-r") + "/track001/x"), "new");
    s->remove("x");
    // Removing a name that does not exist is no error; an exception here would fail the test.
    s->remove("not/there");
    EXPECT_FALSE(fileExists(sessionDir("ann-r") + "/track001/x"));
}

// A directory the last file went into is not asked for again; whatever
// removes or replaces it must be noticed by the next file.
TEST_F(SessionTest, FilesFindTheirDirectoryAfterItWasRemovedOrReplaced)
{
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "d", false));
    const std::string track = sessionDir("ann-d") + "/track001";
    struct Step {
        const char* op;
        const char* name;
        bool ok;
    } steps[] = {
        {"put", "d/a", true},  {"remove", "d", true}, {"put", "d/b", true},  // made again
        {"put", "d", true},                                                  // a file where the directory was
        {"put", "d/c", false},                                               // no directory below a file
        {"put", "e/f", true},  {"put", "e", true},    {"put", "e/g", false},
        {"remove", "e", true}, {"put", "e/h", true},
    };
    // The steps share one session and each builds on what the earlier ones left, so their order
    // matters. For example, "d/c" fails only because the step before it turned "d" into a file.
    for (const Step& step : steps) {
        bool ok = true;
        try {
            if (std::strcmp(step.op, "put") == 0) {
                s->putFileStart(step.name);
                // Each file contains its own name, so the checks at the end can tell which step
                // wrote it.
                s->putFileContinue(step.name, static_cast<long>(std::strlen(step.name)));
                s->closeFile(-1, 0);
            } else {
                s->remove(step.name);
            }
        } catch (const Exception& e) {
            ok = false;
            EXPECT_STREQ(e.what(), "cannot open file") << step.op << " " << step.name;
        }
        EXPECT_EQ(ok, step.ok) << step.op << " " << step.name;
    }
    EXPECT_EQ(readFile(track + "/d"), "d");
    EXPECT_EQ(readFile(track + "/e/h"), "e/h");
    EXPECT_FALSE(fileExists(track + "/d/a"));
}

TEST_F(SessionTest, NamesNeverLeaveTheSession)
{
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "n", false));
    std::string outside = dir.file("outside");
    ::mkdir(outside.c_str(), 0700);
    writeFile(outside + "/victim", "intact");
    // The link itself is allowed, even to a target outside the session. What must be refused is
    // any later name that passes through it.
    s->linkFile("x", outside.c_str());
    EXPECT_TRUE(isLink(sessionDir("ann-n") + "/track001/x"));
    // Extra slashes do not hide a link, ".." is refused wherever it stands in the name, and names
    // with nothing left after slashes and dots fail at opening. Each row must fail with its own
    // message, so a refusal for the wrong reason shows up too.
    struct Case {
        const char* op;
        const char* name;
        const char* error;
    } cases[] = {
        {"put", "x/victim", "file name contains link"},
        {"put", "/x//victim", "file name contains link"},
        {"mkdir", "x/z", "file name contains link"},
        {"remove", "x/victim", "file name contains link"},
        {"link", "x/new", "file name contains link"},
        {"put", "../../../outside/victim", "file name contains /../"},
        {"put", "a/../../b", "file name contains /../"},
        {"remove", "..", "file name contains /../"},
        {"put", "", "cannot open file"},
        {"put", "/./", "cannot open file"},
    };
    for (const Case& k : cases) {
        try {
            if (std::strcmp(k.op, "put") == 0)
                s->putFileStart(k.name);
            else if (std::strcmp(k.op, "mkdir") == 0)
                s->mkdir(k.name, 0);
            else if (std::strcmp(k.op, "remove") == 0)
                s->remove(k.name);
            else
                s->linkFile(k.name, "/");
            ADD_FAILURE() << k.op << " " << k.name << " was allowed";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), k.error) << k.op << " " << k.name;
        }
    }
    EXPECT_EQ(readFile(outside + "/victim"), "intact");
    // "z" would exist if the mkdir row had followed the link.
    EXPECT_FALSE(fileExists(outside + "/z"));

    // Reopened by another connection, whose own link count is 0: walking the
    // tracks makes the track with the link current again.
    s.reset();
    // The reset above comes first because the assignment would create the new session before
    // destroying the old one, leaving both open at once.
    s = store.createSession(*c, "ann", "n", false);
    // This call is needed for its side effect of setting currentTrack. Without it the next file
    // would open a new track, where "x" is no link, and the check below would test nothing.
    ASSERT_FALSE(s->firstTrack().isEmpty());
    EXPECT_EQ(s->currentTrack.str(), sessionDir("ann-n") + "/track001");
    try {
        s->putFileStart("x/victim");
        ADD_FAILURE() << "wrote through an earlier connection's link";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "file name contains link");
    }
    EXPECT_EQ(readFile(outside + "/victim"), "intact");
    // An absolute-looking name stays below the track.
    s->putFileStart("/etc/passwd");
    s->putFileContinue("x", 1);
    s->closeFile(-1, 0);
    EXPECT_EQ(readFile(sessionDir("ann-n") + "/track001/etc/passwd"), "x");
}

TEST_F(SessionTest, ChangingTheTrackEndsTheOpenFile)
{
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "o", false));
    const std::string t = sessionDir("ann-o") + "/track001/";
    // The order counts: "remove other" takes away the directory that "mkdir" made, and "remove
    // itself" comes last so that "f" is gone after the loop.
    const char* ops[] = {"mkdir", "link", "remove other", "remove itself"};
    for (const char* op : ops) {
        s->putFileStart("f");
        s->putFileContinue("12", 2);
        if (std::strcmp(op, "mkdir") == 0)
            s->mkdir("d", 1000);
        else if (std::strcmp(op, "link") == 0)
            s->linkFile("l", "/");
        else if (std::strcmp(op, "remove other") == 0)
            s->remove("d");
        else
            s->remove("f");
        EXPECT_FALSE(s->hasOpenFile()) << op;
        try {
            s->putFileContinue("34", 2);
            ADD_FAILURE() << "data after " << op << " was taken";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "no open file") << op;
        }
    }
    EXPECT_FALSE(fileExists(t + "f"));
    s->putFileStart("g");
    s->putFileContinue("12", 2);
    s->mkdir("e", 1000);
    // There is no closeFile before this read: mkdir ended the file, and the two bytes must already
    // be on the disk.
    EXPECT_EQ(readFile(t + "g"), "12");
}

TEST_F(SessionTest, DummyFilesHaveTheirSizeAndStartWithTheText)
{
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "d", false));
    s->putDummy(String("abc"), "five", 5, 0644, 1000);
    // The size is smaller than the text, and the text wins: the file gets all three bytes, not
    // two.
    s->putDummy(String("abc"), "two", 2, 0644, 1000);
    s->putDummy(String("///... 200000 ref *"), "big", 200000, 0600, 1000);
    const std::string t = sessionDir("ann-d") + "/track001/";
    // The explicit length 5 keeps the two NUL bytes of the padding, which a plain C string would
    // lose.
    EXPECT_EQ(readFile(t + "five"), std::string("abc\0\0", 5));
    EXPECT_EQ(readFile(t + "two"), "abc");
    std::string big = readFile(t + "big");
    EXPECT_EQ(big.size(), 200000u);
    EXPECT_EQ(big.substr(0, 19), "///... 200000 ref *");
    // The text is 19 bytes long; finding nothing but NUL from there on proves the rest is padding.
    EXPECT_EQ(big.find_first_not_of('\0', 19), std::string::npos);
}

TEST_F(SessionTest, StreamUploadsConsumeExactlyTheirBytes)
{
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "u", false));
    const std::string t = sessionDir("ann-u") + "/track001/";
    {
        // NEXT stands for whatever follows the upload on the same stream. Reading too little or
        // too much would put the next reader out of step, so each case, failed or not, checks what
        // is left.
        PipeStream p("0123456789NEXT");
        s->putFile(p.in(), "ok", 10, 0600, 1000);
        EXPECT_EQ(readFile(t + "ok"), "0123456789");
        EXPECT_EQ(p.rest(), "NEXT");
    }
    {
        // A refused name: the bytes are still read.
        s->linkFile("lnk", "/");
        PipeStream p("abcdeNEXT");
        EXPECT_THROW(s->putFile(p.in(), "lnk/f", 5, 0600, 1000), Exception);
        EXPECT_EQ(p.rest(), "NEXT");
    }
    {
        // Over the session quota: refused before a byte is written, bytes read.
        std::string data(40000, 'q');
        s->putFileStart("quota");
        // This fills 1000 of the 1024 KB allowed. The 40000 bytes that follow need about 39 KB
        // more, so they cannot fit.
        s->putFileContinue(std::string(1000 * 1024, 'f').data(), 1000 * 1024);
        PipeStream p(data + "NEXT");
        try {
            s->putFileData(p.in(), static_cast<long>(data.size()));
            FAIL();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "session to big");
        }
        EXPECT_EQ(p.rest(), "NEXT");
        s->closeFile(-1, 0);
        // Still the size from before the refused upload, so not even the part that would have
        // fitted was written.
        EXPECT_EQ(fileSize(t + "quota"), 1000 * 1024);
    }
    {
        // Without an open file.
        PipeStream p("xyzNEXT");
        try {
            s->putFileData(p.in(), 3);
            FAIL();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "no open file");
        }
        EXPECT_EQ(p.rest(), "NEXT");
    }
    {
        // The stream ends early: what came is kept.
        PipeStream p("short");
        s->putFileStart("cut");
        try {
            // 100 bytes are announced but 5 arrive. The error reports the short stream, and the
            // file can still be closed with those 5 bytes in it.
            s->putFileData(p.in(), 100);
            FAIL();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "unexpected end of inStream");
        }
        s->closeFile(-1, 0);
        EXPECT_EQ(readFile(t + "cut"), "short");
    }
}

}  // namespace
