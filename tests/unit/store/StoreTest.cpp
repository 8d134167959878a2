// The spool store: directory names, the session table, quotas, eviction,
// the deletion of trees and the running totals.

#include <fcntl.h>

#include <string>

#include "base/Exception.h"
#include "base/Queue.h"
#include "StoreFixture.h"

namespace {

// Checks the spool store through its public calls and through what it leaves on disk. Fixture
// tests first write a configuration, then construct a Store, which reads the limits and scans the
// spool directory, and then open sessions owned by socketless connections. Sessions add to the
// store's running totals as they write and give up their active state when destroyed. That is why
// scopes and reset() calls mark the moments of closing, and why a Store and its connections are
// declared before the sessions that use them. Expected failures arrive as an Exception whose exact
// text is compared.
TEST(StoreNames, MakeDirName)
{
    // Both names are longer than the directory name can hold, so the last two cases show where
    // each part is cut.
    const std::string user70(70, 'u');
    const std::string session70(70, 's');
    // A dash or slash inside either part becomes an underscore, so the one dash left separates
    // user from session. Dots stay, but without a slash "../.." cannot climb out of the spool.
    // Results stop at 64 characters: a 70-character user is cut to 63 so that the separator still
    // fits, which leaves no room for the session, while "ann-" leaves room for 60 characters of
    // session.
    struct Case {
        std::string user, session, expected;
    } cases[] = {
        {"ann-b", "cd/1", "ann_b-cd_1"},
        {"a-b", "c/d", "a_b-c_d"},
        {"ann", "", "ann-"},
        {"", "x", "-x"},
        {"../..", "../../etc", ".._..-.._.._etc"},
        {user70, "x", std::string(63, 'u') + "-"},
        {"ann", session70, "ann-" + std::string(60, 's')},
    };
    for (const Case& c : cases) {
        char name[Store::dirNameSize];
        Store::makeDirName(name, c.user.c_str(), c.session.c_str());
        EXPECT_EQ(std::string(name), c.expected) << c.user << " / " << c.session;
        EXPECT_EQ(std::string(name).find('/'), std::string::npos);
    }
}

TEST(StoreQueue, OrderRankAndCapacity)
{
    // Ranks count from 0 in order of arrival, not by id: 7, 3, 9 get ranks 0, 1, 2. Removing 7
    // moves 3 and 9 up by one.
    Queue q;
    q.add(7);
    q.add(3);
    q.add(9);
    EXPECT_EQ(q.getRank(7), 0);
    EXPECT_EQ(q.getRank(9), 2);
    EXPECT_EQ(q.getRank(42), Queue::notQueued);
    q.remove(7);
    q.remove(42);  // absent: nothing changes
    EXPECT_EQ(q.getRank(3), 0);
    EXPECT_EQ(q.getRank(9), 1);
    Queue full;
    for (int i = 0; i < Queue::capacity; ++i)
        full.add(i);
    try {
        full.add(5000);
        FAIL() << "a full queue took another id";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "too many users at the same time");
    }
    // The refused id must not have been stored before the exception was thrown.
    EXPECT_EQ(full.getRank(5000), Queue::notQueued);
}

// GoogleTest builds a new fixture object for each test, so every case gets a temporary directory
// of its own.
class StoreTest : public StoreFixture {};

TEST_F(StoreTest, SameSessionTwiceIsRefusedAndAPlainFileBlocksTheName)
{
    configure();
    Store store;
    auto a = connection();
    auto b = connection();
    std::unique_ptr<Session> s(store.createSession(*a, "ann", "cd1", false));
    // Sessions are looked up by directory name, here the user and session joined by a dash.
    EXPECT_TRUE(store.isActive("ann-cd1"));
    try {
        store.createSession(*b, "ann", "cd1", false);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "The session ID is already active.");
    }
    // The refused connection is not left in the wait queue.
    EXPECT_EQ(store.sessionQueue().getRank(b->connectionNumber), Queue::notQueued);
    try {
        store.removeSession("ann-cd1");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot remove an active session.");
    }

    // A regular file takes the place where the session's directory would go. The name is free in
    // the session table, so only the file system can cause this refusal.
    writeFile(sessionDir("ann-plain"), "not a directory");
    try {
        store.createSession(*b, "ann", "plain", false);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot get session directory.");
    }
    // Destroying the session is what closes it: the name becomes inactive, the connection leaves
    // the queue and the open count drops. The count of 0 also shows that neither refused attempt
    // by b was counted.
    s.reset();
    EXPECT_FALSE(store.isActive("ann-cd1"));
    EXPECT_EQ(store.sessionQueue().getRank(a->connectionNumber), Queue::notQueued);
    EXPECT_EQ(store.openSessionCount(), 0);
}

TEST_F(StoreTest, EveryWriteCountsAtLeastOneKilobyte)
{
    configure();
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "small", false));
    s->putFileStart("f");
    // Taken after putFileStart, so that the difference holds nothing but the writes.
    long before = store.sizeInKBytesTotal();
    for (int i = 0; i < 10; ++i)
        s->putFileContinue("x", 1);
    EXPECT_EQ(store.sizeInKBytesTotal() - before, 10);
    EXPECT_EQ(s->sizeInKBytes, 10);
    // Each write is rounded up by itself: 2049 bytes count as 3 KB, which takes the 10 KB from
    // before to 13.
    s->putFileContinue(std::string(2049, 'y').data(), 2049);
    EXPECT_EQ(s->sizeInKBytes, 13);
    s->closeFile(-1, 0);
    // The file holds the real bytes, 10 + 2049 = 2059, although 13 KB are charged for it.
    EXPECT_EQ(fileSize(sessionDir("ann-small") + "/track001/f"), 2059);
}

TEST_F(StoreTest, SpoolQuotaEvictsTheLeastRecentlyOpenedInactiveSession)
{
    // The spool limit is 2048 KB. The session limit is just as high, so in this test the spool
    // limit is the one that is reached.
    configure("maxMBytesInSpoolDir=2\nmaxMBytesPerSession=2\n");
    Store store;
    const std::string block(100 * 1024, 'b');
    auto fill = [&](Session& s, int blocks) {
        s.putFileStart("data");
        for (int i = 0; i < blocks; ++i)
            s.putFileContinue(block.data(), static_cast<long>(block.size()));
        s.closeFile(-1, 0);
    };
    auto c = connection();
    for (const char* name : {"old", "mid"}) {
        std::unique_ptr<Session> s(store.createSession(*c, "ann", name, false));
        fill(*s, 8);  // 800 KB each
    }
    // By these times alone "old" would be evicted first, being 300 seconds old against 200. The
    // reopening below has to reverse that order.
    age(sessionDir("ann-old"), 300);
    age(sessionDir("ann-mid"), 200);
    {
        // Reopening makes "old" the most recently used one.
        std::unique_ptr<Session> reopened(store.createSession(*c, "ann", "old", false));
    }
    EXPECT_EQ(store.sizeInKBytesTotal(), 1600);

    // With 1600 KB in place, four blocks bring the total to 2000 and the fifth would make 2100.
    // Evicting "mid" frees 800 KB, which leaves 800 for "old" and 500 for "new", 1300 in all.
    std::unique_ptr<Session> active(store.createSession(*c, "ann", "new", false));
    fill(*active, 5);  // 2100 KB > 2048 KB: one session must go
    EXPECT_FALSE(fileExists(sessionDir("ann-mid")));
    EXPECT_TRUE(fileExists(sessionDir("ann-old")));
    EXPECT_EQ(store.sizeInKBytesTotal(), 1300);
    EXPECT_EQ(store.sessionsTotalCount(), 2);

    // Only the active session itself is left to evict: the write fails.
    auto other = connection();
    std::unique_ptr<Session> second(store.createSession(*other, "bob", "x", false));
    {
        // Moving the pointer into a scope closes the session at the brace. It is opened again
        // below, so that "new" is active, and thus protected, while bob writes.
        std::unique_ptr<Session> gone(std::move(active));
    }
    std::unique_ptr<Session> again(store.createSession(*c, "ann", "new", false));
    second->putFileStart("big");
    try {
        // From 1300 KB the eighth block would make 2100, so "old" has to go. Bob can then write up
        // to 15 blocks, 500 + 1500 = 2000 KB, and the 16th finds nothing left to evict. At 1600 KB
        // his own session limit is not yet reached, hence the disk space message.
        for (int i = 0; i < 30; ++i)
            second->putFileContinue(block.data(), static_cast<long>(block.size()));
        FAIL() << "the quota was never reached";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "out of disk space");
    }
    EXPECT_TRUE(fileExists(sessionDir("ann-new")));  // active: never evicted
    EXPECT_TRUE(fileExists(sessionDir("bob-x")));
}

TEST_F(StoreTest, PerSessionQuotaRefusesTheBlockBeforeWritingIt)
{
    configure("maxMBytesPerSession=1\n");
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "q", false));
    s->putFileStart("f");
    const std::string block(512 * 1024, 'q');
    // Two blocks of 512 KB fill the quota of 1024 KB exactly, which is still allowed.
    s->putFileContinue(block.data(), static_cast<long>(block.size()));
    s->putFileContinue(block.data(), static_cast<long>(block.size()));
    long kb = store.sizeInKBytesTotal();
    try {
        // A single byte counts as 1 KB and would make 1025. The checks below show that the refusal
        // comes first: file, session size and store total all stay as they were.
        s->putFileContinue("z", 1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "session to big");
    }
    s->closeFile(-1, 0);
    EXPECT_EQ(fileSize(sessionDir("ann-q") + "/track001/f"), 1024L * 1024);
    EXPECT_EQ(store.sizeInKBytesTotal(), kb);
    EXPECT_EQ(s->sizeInKBytes, 1024);
}

TEST_F(StoreTest, RemoveTreeDeletesLinksButNotWhatTheyPointTo)
{
    configure();
    Store store;
    std::string outside = dir.file("outside");
    ::mkdir(outside.c_str(), 0700);
    writeFile(outside + "/keep.txt", "precious");
    std::string tree = spool + "/tree";
    ::mkdir(tree.c_str(), 0700);
    ::mkdir((tree + "/sub").c_str(), 0700);
    writeFile(tree + "/sub/file", "x");
    // Following this link while deleting would empty the directory outside the tree, and keep.txt
    // would be lost.
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (tree + "/sub/filelink").c_str()), 0);
    store.removeTree(tree.c_str());
    EXPECT_FALSE(fileExists(tree));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "precious");
    // A link given as the path itself is removed, not its target.
    std::string top = spool + "/toplink";
    ASSERT_EQ(::symlink(outside.c_str(), top.c_str()), 0);
    store.removeTree(top.c_str());
    EXPECT_FALSE(isLink(top));
    EXPECT_TRUE(fileExists(outside + "/keep.txt"));
}

TEST_F(StoreTest, TotalsEqualARescanAfterMixedOperations)
{
    configure("maxMBytesInSpoolDir=3\nmaxMBytesPerSession=3\n");
    // The odd 17 bytes make rounding visible: each block of 307217 bytes is charged as 301 KB.
    const std::string block(300 * 1024 + 17, 'r');
    {
        Store store;
        auto c = connection();
        auto d = connection();
        for (const char* name : {"a", "b", "c"}) {
            std::unique_ptr<Session> s(store.createSession(*c, "ann", name, false));
            s->putFileStart("one");
            s->putFileContinue(block.data(), static_cast<long>(block.size()));
            s->putFileContinue("tail", 4);
            s->mkdir("dir/sub", 1000);
            // Adds a dummy entry besides the written data, so that the totals are compared for
            // sessions of mixed content.
            s->putDummy(String("///... 5000 ref *"), "dummy", 5000, 0644, 1000);
            age(sessionDir((std::string("ann-") + name).c_str()), 500);
        }
        // Overwriting, removing, reopening and evicting.
        {
            std::unique_ptr<Session> s(store.createSession(*c, "ann", "a", true));
        }
        store.removeSession("ann-b");
        {
            std::unique_ptr<Session> s(store.createSession(*c, "ann", "c", false));
            s->putFileStart("more");
            s->putFileContinue(block.data(), static_cast<long>(block.size()));
        }
        {
            std::unique_ptr<Session> s(store.createSession(*d, "bob", "big", false));
            s->putFileStart("big");
            // Nine blocks are charged as 2709 KB. Together with the 603 KB written to "c" this
            // passes the limit of 3072 KB, so inactive sessions must be evicted on the way.
            for (int i = 0; i < 9; ++i)
                s->putFileContinue(block.data(), static_cast<long>(block.size()));
        }
        // A second Store computes its totals afresh from the spool. It is built after the sessions
        // have closed, because one still marked open would be measured instead of believed: bob's
        // file would measure 2701 KB, not the 2709 charged.
        Store rescan;
        EXPECT_EQ(store.sizeInKBytesTotal(), rescan.sizeInKBytesTotal());
        EXPECT_EQ(store.sessionsTotalCount(), rescan.sessionsTotalCount());
        // Guards against two empty stores agreeing at zero.
        EXPECT_GT(rescan.sessionsTotalCount(), 0);
    }
}

// What a crash leaves in the spool: info files that are empty, cut short,
// unreadable or still marked open are measured from the directory (and
// written anew), a directory with only the new info file is a session, and
// temporary sessions are removed.
TEST_F(StoreTest, ScanMeasuresWhatACrashLeftAndDropsTemporarySessions)
{
    configure();
    auto makeSession = [&](const char* name, const char* info) {
        std::string dir = sessionDir(name);
        ::mkdir(dir.c_str(), 0700);
        ::mkdir((dir + "/track001").c_str(), 0700);
        // Sizes are rounded up per file, so 3000 and 1025 bytes measure 3 + 2 = 5 KB. The
        // directory and the wav file each count as a track, but only the file inside the directory
        // counts in files.
        writeFile(dir + "/track001/a", std::string(3000, 'a'));    // 3 KB
        writeFile(dir + "/track002.wav", std::string(1025, 'w'));  // 2 KB
        if (info != nullptr)
            writeFile(dir + "/DORizuver.info", info);
        return dir;
    };
    // The recorded sizes 7 and 1 differ from the measured 5 on purpose, so the total tells whether
    // an info file was believed. The cut one lacks its size line.
    struct Case {
        const char* name;
        const char* info;
        long expectedKB;
    } cases[] = {
        {"ann-closed", "sizeInKBytes=7\nfiles=1\ntracks=2\n", 7},  // believed as it stands
        {"ann-empty", "", 5},
        {"ann-cut", "files=1\n", 5},
        {"ann-open", "sizeInKBytes=1\nfiles=0\ntracks=0\nopen=1\n", 5},
    };
    long expected = 0;
    for (const Case& c : cases) {
        makeSession(c.name, c.info);
        expected += c.expectedKB;
    }
    std::string unreadable = makeSession("ann-unreadable", "sizeInKBytes=1\n");
    ::chmod((unreadable + "/DORizuver.info").c_str(), 0);
    bool rootReads = ::access((unreadable + "/DORizuver.info").c_str(), R_OK) == 0;  // root reads it anyway
    // Root can read the file and gets the recorded 1 KB; for anyone else the store has to measure
    // 5.
    expected += rootReads ? 1 : 5;
    std::string firstWrite = makeSession("ann-first", nullptr);
    writeFile(firstWrite + "/DORizuver.info.new", "sizeInKBytes=0\n");
    expected += 5;
    // Its info file is marked open just like that of "ann-open", which is kept, so it is the name
    // that makes this session temporary.
    std::string temporary = makeSession(":unknown-0007", "sizeInKBytes=5\nfiles=1\ntracks=2\nopen=1\n");
    writeFile(spool + "/plain-file", "not a session");
    ::mkdir((spool + "/no-info").c_str(), 0700);

    Store store;
    EXPECT_EQ(store.sizeInKBytesTotal(), expected);
    // The four cases, the unreadable one and the one with only the new info file. The plain file
    // and the directory without an info file are neither counted nor deleted.
    EXPECT_EQ(store.sessionsTotalCount(), 6);
    EXPECT_FALSE(fileExists(temporary));
    EXPECT_TRUE(fileExists(spool + "/plain-file"));
    EXPECT_TRUE(fileExists(spool + "/no-info"));
    // The rewritten files carry no open mark. "ann-unreadable" is left out because its result
    // depends on who runs the test.
    for (const char* name : {"ann-empty", "ann-cut", "ann-open", "ann-first"})
        EXPECT_EQ(readFile(sessionDir(name) + "/DORizuver.info"), "sizeInKBytes=5\nfiles=1\ntracks=2\n") << name;
    EXPECT_EQ(readFile(sessionDir("ann-closed") + "/DORizuver.info"), "sizeInKBytes=7\nfiles=1\ntracks=2\n");

    // Opened again, such a session goes on after its last track.
    ::chmod((unreadable + "/DORizuver.info").c_str(), 0600);
    writeFile(sessionDir("ann-empty") + "/DORizuver.info", "");
    ::symlink("/etc/hostname", (sessionDir("ann-empty") + "/track001/link").c_str());
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "empty", false));
    // The link added above counts as a second file but adds nothing to the size, so its target is
    // not measured.
    EXPECT_EQ(s->files, 2);
    EXPECT_EQ(s->tracks, 2);
    EXPECT_EQ(s->sizeInKBytes, 5);
    // The open mark is on disk as soon as the session is opened, so a crash from here on makes the
    // next scan measure the directory.
    EXPECT_EQ(readFile(sessionDir("ann-empty") + "/DORizuver.info"), "sizeInKBytes=5\nfiles=2\ntracks=2\nopen=1\n");
    s->putFileStart("b");
    EXPECT_EQ(s->currentTrack.str(), sessionDir("ann-empty") + "/track003");
    s.reset();
    EXPECT_EQ(readFile(sessionDir("ann-empty") + "/DORizuver.info"), "sizeInKBytes=5\nfiles=3\ntracks=3\n");
    EXPECT_FALSE(fileExists(sessionDir("ann-empty") + "/DORizuver.info.new"));
}

TEST_F(StoreTest, TemporarySessionsGoAlsoWhenOpen)
{
    configure();
    Store store;
    auto c = connection();
    auto d = connection();
    std::unique_ptr<Session> temporary(store.createSession(*c, ":unknown", "0003", false));
    temporary->putFileStart("x");
    temporary->putFileContinue("12345", 5);
    std::unique_ptr<Session> named(store.createSession(*d, "ann", "kept", false));
    // The five bytes written above are charged as 1 KB, which is all the total may lose when the
    // temporary session goes.
    long before = store.sizeInKBytesTotal();
    // Both sessions are still open here. Being active protects "ann-kept" but not the temporary
    // one, whose object outlives its directory and is destroyed only at the end of the test.
    store.removeTemporarySessions();
    EXPECT_FALSE(fileExists(sessionDir(":unknown-0003")));
    EXPECT_TRUE(fileExists(sessionDir("ann-kept")));
    EXPECT_EQ(store.sizeInKBytesTotal(), before - 1);
    EXPECT_EQ(store.sessionsTotalCount(), 1);
}

TEST_F(StoreTest, SessionInfoAndListing)
{
    configure();
    Store store;
    auto c = connection();
    {
        std::unique_ptr<Session> s(store.createSession(*c, "ann-x", "cd/1", false));
        // Two files started in one session share a track, hence 2 files and 1 track below.
        s->putFileStart("a");
        s->putFileStart("b");
    }
    {
        std::unique_ptr<Session> s(store.createSession(*c, "ann-x", "two", false));
    }
    {
        std::unique_ptr<Session> s(store.createSession(*c, "bob", "other", false));
    }
    int files = -1, tracks = -1, size = -1;
    store.getSessionInfo("ann-x", "cd/1", files, tracks, size);
    EXPECT_EQ(files, 2);
    EXPECT_EQ(tracks, 1);
    // The variables still hold the values of the first call, so zeros show that an unknown session
    // overwrites all three.
    store.getSessionInfo("ann-x", "missing", files, tracks, size);
    EXPECT_EQ(files + tracks + size, 0);
    std::vector<String> names;
    // The user is matched in its directory form, ann_x, and the names come back in that form too:
    // "cd/1" is listed as "cd_1".
    EXPECT_EQ(store.listSessions("ann-x", names, 100), 2);
    std::vector<std::string> got;
    for (const String& n : names)
        got.push_back(n.str());
    // Sorted because a directory listing has no dependable order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"cd_1", "two"}));
    names.clear();
    // The last argument caps the number of names returned.
    EXPECT_EQ(store.listSessions("ann-x", names, 1), 1);
}

TEST_F(StoreTest, RemoveSessionsSettingDeletesTheDirectoryAtClose)
{
    configure("removeSessions=on\n");
    Store store;
    auto c = connection();
    {
        std::unique_ptr<Session> s(store.createSession(*c, "ann", "tmp", false));
        s->putFileStart("f");
        s->putFileContinue("abc", 3);
    }
    EXPECT_FALSE(fileExists(sessionDir("ann-tmp")));
    EXPECT_EQ(store.sizeInKBytesTotal(), 0);
    EXPECT_EQ(store.sessionsTotalCount(), 0);
}

TEST_F(StoreTest, ImageFilesOnTheSpoolDeviceShrinkTheQuotaAndAreEmptied)
{
    configure("maxMBytesInSpoolDir=100\nmaxMBytesPerSession=10\nimageOnTheFly=off\n");
    // Two writers whose image files lie in the spool directory.
    Config& c = config();
    // Set before the Store is constructed, since its constructor works out the quota and empties
    // the image files.
    c.writerCount = 2;
    c.writers[0].imageFile = String((spool + "/cdimage0.iso").c_str());
    c.writers[1].imageFile = String((spool + "/cdimage1.iso").c_str());
    writeFile(spool + "/cdimage0.iso", std::string(5000, 'i'));
    Store store;
    // Each image file in the spool takes the size of one full session off the quota: 102400 - 2 *
    // 10240 = 81920 KB.
    EXPECT_EQ(store.maxSizeInKBytesValue(), 100 * 1024 - 2 * 10 * 1024);
    EXPECT_EQ(fileSize(spool + "/cdimage0.iso"), 0);
    // This file did not exist before; a size of 0 rather than -1 shows that the store created it.
    EXPECT_EQ(fileSize(spool + "/cdimage1.iso"), 0);
    EXPECT_EQ(store.reservedImageBlocks(), 2 * store.toBlocks(10LL * 1048576));
    writeFile(spool + "/cdimage0.iso", std::string(8192, 'i'));
    // Blocks an image already occupies are no longer free on the disk, so they are taken off the
    // reservation, which follows the current file size.
    EXPECT_EQ(store.reservedImageBlocks(), 2 * store.toBlocks(10LL * 1048576) - store.toBlocks(8192));
    // The configuration is shared beyond this test, so the writers must not stay in it.
    c.writerCount = 0;
}

TEST_F(StoreTest, WriteFailuresNameTheirCause)
{
    configure();
    Store store;
    int readOnly = ::open(spool.c_str(), O_RDONLY);
    // The system reports the same error for an invalid descriptor and for one opened only for
    // reading.
    for (int fd : {-1, readOnly}) {
        try {
            store.write("x", 1, fd);
            // ADD_FAILURE lets the loop go on; FAIL would return and skip the second descriptor
            // and the close.
            ADD_FAILURE() << "write to " << fd << " succeeded";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "bad file descriptor");
        }
    }
    ::close(readOnly);

    // A full disk (/dev/full always is) costs the inactive sessions first,
    // then the write fails instead of retrying for ever.
    auto c = connection();
    {
        std::unique_ptr<Session> s(store.createSession(*c, "ann", "idle", false));
    }
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    try {
        store.write("x", 1, full);
        ADD_FAILURE() << "write to /dev/full succeeded";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "out of disk space");
    }
    ::close(full);
    // The idle session was sacrificed although no quota was near: a full device alone triggers
    // eviction.
    EXPECT_FALSE(fileExists(sessionDir("ann-idle")));
}

TEST_F(StoreTest, MissingSpoolDirectoryIsReported)
{
    // Creates the spool directory and the configuration naming it; the directory is then removed
    // while still empty, so the Store constructor finds a valid setting without a directory behind
    // it.
    configure();
    ::rmdir(spool.c_str());
    try {
        Store store;
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "spoolDir does not exist");
    }
}

}  // namespace
