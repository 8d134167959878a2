// Opening sessions through the real server: one holder per session, the
// wait for a free session slot, eviction when the spool quota runs short,
// and temporary sessions.

#include <dirent.h>

#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

// Names starting with a dot are skipped, which drops "." and ".." as well. The order readdir gives
// is unspecified, so the names are sorted and a test can compare them with a literal list. A
// directory that cannot be opened gives an empty list, just as an empty spool does.
std::vector<std::string> spoolEntries(const ServerInstance& server)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(server.path("spool").c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Moves access and modification time into the past, so that a test can give sessions different
// ages without sleeping.
void age(const std::string& path, int seconds)
{
    struct utimbuf t;
    t.actime = t.modtime = ::time(nullptr) - seconds;
    ::utime(path.c_str(), &t);
}

TEST(StoreSessions, ASessionHasOneHolder)
{
    ServerInstance server;
    startServer(server);
    auto a = loggedIn(server);
    auto b = loggedIn(server);
    EXPECT_EQ(a->reply("newSession shared"), "OK ");
    // Both clients are logged in as bob, so the holder is the connection and not the account. Even
    // newSession is refused below, which would otherwise start the session afresh under its
    // holder.
    EXPECT_EQ(b->reply("openSession shared"), "ERR The session ID is already active.");
    EXPECT_EQ(b->reply("newSession shared"), "ERR The session ID is already active.");
    EXPECT_EQ(a->reply("closeSession"), "OK ");
    // Closing the session is enough to hand it over; the connection of the first client stays
    // open. Nothing was uploaded, hence the zero counts.
    EXPECT_EQ(joinLines(b->command("openSession shared")), "HINT files 0\nHINT tracks 0\nOK \n");
    // A session's directory is named user, "-", session name. A plain file of that name stands in
    // the way of the directory.
    writeFile(server.path("spool/bob-blocked"), "a plain file");
    EXPECT_EQ(a->reply("openSession blocked"), "ERR Cannot get session directory.");
}

TEST(StoreSessions, AThirdSessionWaitsForASlotAndCanCancel)
{
    ServerInstance server;
    // Two slots are filled by the first two clients, so the third is the first in the queue.
    startServer(server, {"maxOpenSessions=2"});
    auto a = loggedIn(server);
    auto b = loggedIn(server);
    auto c = loggedIn(server);
    EXPECT_EQ(a->reply("newSession one"), "OK ");
    EXPECT_EQ(b->reply("newSession two"), "OK ");

    // Sent without reply(), because the final reply comes only after the wait has ended.
    c->send("newSession three");
    EXPECT_EQ(c->readLine(10).value_or("(nothing)"), "HINT rank 1");
    c->send("cancel");
    // The ERR line is the final reply to the waiting newSession. The noop after it shows that the
    // connection still takes commands.
    EXPECT_EQ(joinLines(withoutWriterStates(c->readUntilFinal(10))), "ERR Waiting for session cancelled.\n");
    EXPECT_EQ(c->reply("noop"), "OK ");

    c->send("newSession three");
    // Rank 1 again: the cancelled wait has left no entry in the queue.
    EXPECT_EQ(c->readLine(10).value_or("(nothing)"), "HINT rank 1");
    EXPECT_EQ(a->reply("closeSession"), "OK ");
    EXPECT_EQ(joinLines(withoutWriterStates(c->readUntilFinal(10))), "OK \n");
    EXPECT_TRUE(fileExists(server.path("spool/bob-three/DORizuver.info")));
    // The slot is taken again: the first client now waits behind it.
    a->send("openSession one");
    EXPECT_EQ(a->readLine(10).value_or("(nothing)"), "HINT rank 1");
    // Dropping the connection frees the slot too, without a closeSession.
    b->close();
    EXPECT_EQ(joinLines(withoutWriterStates(a->readUntilFinal(10))), "HINT files 0\nHINT tracks 0\nOK \n");
}

TEST(StoreSessions, SpoolQuotaEvictsTheOldestInactiveSession)
{
    ServerInstance server;
    // Files of 400 KB against a spool of 1 MB: two fit with 800 KB, a third would make 1200 KB.
    startServer(server, {"maxMBytesInSpoolDir=1", "maxMBytesPerSession=1", "reservedMBytes=0"});
    auto a = loggedIn(server);
    const std::string block = pattern(400 * 1024);
    for (const char* name : {"old", "mid"}) {
        EXPECT_EQ(a->reply(std::string("newSession ") + name), "OK ");
        EXPECT_EQ(finalOf(withBytes(*a, "putFile /f 409600 644 0", block)), "OK file stored");
        EXPECT_EQ(a->reply("closeSession"), "OK ");
    }
    // The sessions were made moments apart, so clear ages are set by hand. It happens after
    // closeSession, as saving the session could renew the times.
    age(server.path("spool/bob-old"), 600);
    age(server.path("spool/bob-mid"), 300);
    EXPECT_EQ(a->reply("newSession new"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*a, "putFile /f 409600 644 0", block)), "OK file stored");
    // Removing "old" alone brings the spool back to two files of 400 KB, so "mid" stays.
    EXPECT_EQ(spoolEntries(server), (std::vector<std::string>{"bob-mid", "bob-new"}));

    // Only open sessions left besides: the upload fails, nothing open is touched.
    auto b = loggedIn(server);
    EXPECT_EQ(b->reply("openSession mid"), "OK ");
    // The session itself would hold only 800 KB, within its own limit of 1 MB, so it is the spool
    // limit that refuses here.
    EXPECT_EQ(finalOf(withBytes(*a, "putFile /g 409600 644 0", block)), "ERR out of disk space");
    EXPECT_EQ(a->reply("noop"), "OK ");
    EXPECT_EQ(spoolEntries(server), (std::vector<std::string>{"bob-mid", "bob-new"}));
    EXPECT_EQ(readFile(server.path("spool/bob-mid/track001/f")), block);
}

TEST(StoreSessions, TemporarySessionsDisappear)
{
    ServerInstance server;
    startServer(server, {"anonymousUse=on"});
    {
        ProtocolClient anon(server.port());
        EXPECT_EQ(finalOf(anon.greeting()), "OK connected");
        // The client asks for the name "mine", but without a login the directory gets a generated
        // one.
        EXPECT_EQ(anon.reply("newSession mine"), "OK ");
        EXPECT_EQ(finalOf(withBytes(anon, "putFile /f 2 644 0", "hi")), "OK file stored");
        auto entries = spoolEntries(server);
        ASSERT_EQ(entries.size(), 1u);
        // Not logged in: the name is the connection's number, the owner ":" + user.
        EXPECT_EQ(entries[0].substr(0, 9), ":unknown-") << entries[0];
        // The prefix has 9 characters, so 4 more follow it.
        EXPECT_EQ(entries[0].size(), 13u) << entries[0];
        EXPECT_EQ(anon.reply("quit"), "OK ");
    }
    ASSERT_TRUE(server.waitForLog("Server::~Server terminated"));
    // The directory may still be there when the log line appears, so the test polls for up to 50
    // times 100 ms, or 5 seconds.
    for (int i = 0; i < 50 && !spoolEntries(server).empty(); ++i)
        ::usleep(100000);
    EXPECT_TRUE(spoolEntries(server).empty());

    auto c = loggedIn(server);
    // Without a name, a logged-in user gets a temporary session as well.
    EXPECT_EQ(c->reply("newSession"), "OK ");
    auto entries = spoolEntries(server);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(0, 4), "bob-");
    // Opening a named session removes the temporary one at once.
    EXPECT_EQ(c->reply("newSession kept"), "OK ");
    EXPECT_EQ(spoolEntries(server), (std::vector<std::string>{"bob-kept"}));
    c->close();
    ASSERT_TRUE(server.waitForLog("Server::~Server terminated"));
    ::usleep(300000);
    // A named session of a logged-in user outlives its connection.
    EXPECT_EQ(spoolEntries(server), (std::vector<std::string>{"bob-kept"}));
}

}  // namespace
