// Opening sessions through the real server: one holder per session, the
// wait for a free session slot, eviction when the spool quota runs short,
// temporary sessions, and removing and measuring sessions by command.

#include <dirent.h>

#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

// Names that begin with a dot are left out. The result is sorted because readdir promises no order
// and the tests compare whole lists. A spool directory that cannot be opened gives the same empty
// list as an empty one.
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

// Sets both the access and the modification time back by the given seconds, so a session looks old
// without the test having to wait.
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
    // Both clients are logged in as bob, so the same session name means the same directory for
    // them and the refusals below are about the holder, not the owner.
    auto b = loggedIn(server);
    EXPECT_EQ(a->reply("newSession shared"), "OK ");
    EXPECT_EQ(b->reply("openSession shared"), "ERR The session ID is already active.");
    EXPECT_EQ(b->reply("newSession shared"), "ERR The session ID is already active.");
    EXPECT_EQ(a->reply("closeSession"), "OK ");
    // Once the holder has closed it, the other connection may open the session. An existing
    // session is announced with its counts, here zero as nothing was stored.
    EXPECT_EQ(joinLines(b->command("openSession shared")), "HINT files 0\nHINT tracks 0\nOK \n");
    // A plain file takes the place where the session's directory would have to be, so it can be
    // neither opened nor created.
    writeFile(server.path("spool/bob-blocked"), "a plain file");
    EXPECT_EQ(a->reply("openSession blocked"), "ERR Cannot get session directory.");
}

TEST(StoreSessions, AThirdSessionWaitsForASlotAndCanCancel)
{
    ServerInstance server;
    startServer(server, {"maxOpenSessions=2"});
    auto a = loggedIn(server);
    auto b = loggedIn(server);
    auto c = loggedIn(server);
    EXPECT_EQ(a->reply("newSession one"), "OK ");
    EXPECT_EQ(b->reply("newSession two"), "OK ");

    // send is used and not reply, as the command gets no final answer while it waits; first comes
    // the rank in the queue.
    c->send("newSession three");
    EXPECT_EQ(c->readLine(10).value_or("(nothing)"), "HINT rank 1");
    c->send("cancel");
    // The writers' state lines come once a second, and how many there are depends on timing, so
    // they are dropped before the comparison.
    EXPECT_EQ(joinLines(withoutWriterStates(c->readUntilFinal(10))), "ERR Waiting for session cancelled.\n");
    EXPECT_EQ(c->reply("noop"), "OK ");

    c->send("newSession three");
    EXPECT_EQ(c->readLine(10).value_or("(nothing)"), "HINT rank 1");
    // Closing one of the two open sessions frees a slot, and the waiting command then finishes
    // without being sent again.
    EXPECT_EQ(a->reply("closeSession"), "OK ");
    EXPECT_EQ(joinLines(withoutWriterStates(c->readUntilFinal(10))), "OK \n");
    EXPECT_TRUE(fileExists(server.path("spool/bob-three/DORizuver.info")));
    // The slot is taken again: the first client now waits behind it.
    a->send("openSession one");
    EXPECT_EQ(a->readLine(10).value_or("(nothing)"), "HINT rank 1");
    // Here the connection is closed without closeSession: losing the client must free its slot
    // too.
    b->close();
    EXPECT_EQ(joinLines(withoutWriterStates(a->readUntilFinal(10))), "HINT files 0\nHINT tracks 0\nOK \n");
}

TEST(StoreSessions, SpoolQuotaEvictsTheOldestInactiveSession)
{
    ServerInstance server;
    // The quota is 1 MByte, or 1024 KBytes, and each file has 400. Two sessions take 800 and fit;
    // a third would make 1200, so one has to go.
    startServer(server, {"maxMBytesInSpoolDir=1", "maxMBytesPerSession=1", "reservedMBytes=0"});
    auto a = loggedIn(server);
    const std::string block = pattern(400 * 1024);
    for (const char* name : {"old", "mid"}) {
        EXPECT_EQ(a->reply(std::string("newSession ") + name), "OK ");
        // The size in the command must equal the length of the block, 400 * 1024 = 409600, because
        // the server takes that many bytes as the file.
        EXPECT_EQ(finalOf(withBytes(*a, "putFile /f 409600 644 0", block)), "OK file stored");
        EXPECT_EQ(a->reply("closeSession"), "OK ");
    }
    // The times are set after the sessions are closed, so that nothing the server writes in them
    // makes them new again. The session old is now the first candidate, mid the second.
    age(server.path("spool/bob-old"), 600);
    age(server.path("spool/bob-mid"), 300);
    EXPECT_EQ(a->reply("newSession new"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*a, "putFile /f 409600 644 0", block)), "OK file stored");
    // Removing old brings the total back to 800 KBytes, which is enough, so mid has to survive.
    EXPECT_EQ(spoolEntries(server), (std::vector<std::string>{"bob-mid", "bob-new"}));

    // Only open sessions left besides: the upload fails, nothing open is touched.
    auto b = loggedIn(server);
    // Opening mid takes it out of the choice. The second file of a would again need 1200 KBytes,
    // and now there is nothing left to evict.
    EXPECT_EQ(b->reply("openSession mid"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*a, "putFile /g 409600 644 0", block)), "ERR out of disk space");
    // The failed upload must leave the connection in step: the file's bytes may not be read as
    // commands.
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
        EXPECT_EQ(anon.reply("newSession mine"), "OK ");
        EXPECT_EQ(finalOf(withBytes(anon, "putFile /f 2 644 0", "hi")), "OK file stored");
        auto entries = spoolEntries(server);
        ASSERT_EQ(entries.size(), 1u);
        // Not logged in: the name is the connection's number, the owner ":" + user.
        EXPECT_EQ(entries[0].substr(0, 9), ":unknown-") << entries[0];
        // Nine characters of owner and dash leave four for the connection's number.
        EXPECT_EQ(entries[0].size(), 13u) << entries[0];
        EXPECT_EQ(anon.reply("quit"), "OK ");
    }
    ASSERT_TRUE(server.waitForLog("Server::~Server terminated"));
    // The directory may go a little after the log line, so it is polled for up to 5 seconds.
    for (int i = 0; i < 50 && !spoolEntries(server).empty(); ++i)
        ::usleep(100000);
    EXPECT_TRUE(spoolEntries(server).empty());

    auto c = loggedIn(server);
    // Without a name even a logged-in user gets a temporary session, stored under the user's own
    // name.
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
    EXPECT_EQ(spoolEntries(server), (std::vector<std::string>{"bob-kept"}));
}

TEST(StoreSessions, TheOwnerRemovesAnInactiveSessionAndAsksItsSize)
{
    ServerInstance server;
    startServer(server, {"anonymousUse=on", "maxOpenSessions=5"});
    auto bob = loggedIn(server);
    EXPECT_EQ(bob->reply("newSession kept"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*bob, "putFile /f 3000 644 0", pattern(3000))), "OK file stored");
    EXPECT_EQ(bob->reply("closeSession"), "OK ");
    // 3000 bytes are a little under 3 KBytes (3000 / 1024 = 2.93) and are reported as 3.
    EXPECT_EQ(joinLines(bob->command("getSessionSize kept")), "HINT sizeInKBytes 3\nOK \n");
    // Asking for the size of a session that does not exist is no error; the answer is 0.
    EXPECT_EQ(joinLines(bob->command("getSessionSize none")), "HINT sizeInKBytes 0\nOK \n");
    // The replies older clients read stay as they were.
    EXPECT_EQ(joinLines(bob->command("getSessionInfo kept")), "HINT files 1\nHINT tracks 1\nOK \n");

    // Another user's session, and a directory of bob's that holds no session.
    ::mkdir(server.path("spool/alice-x").c_str(), 0700);
    // The directory has a proper info file, so the refusals below come from its belonging to
    // another user and not from its being no session.
    writeFile(server.path("spool/alice-x/DORizuver.info"), "sizeInKBytes=0\nfiles=0\ntracks=0\n");
    ::mkdir(server.path("spool/bob-plain").c_str(), 0700);

    auto other = loggedIn(server);
    // No session busy exists yet: openSession creates it, and its info file is checked further
    // down.
    EXPECT_EQ(other->reply("openSession busy"), "OK ");
    EXPECT_EQ(bob->reply("newSession mine"), "OK ");
    struct Case {
        const char* line;
        const char* reply;
    };
    // The order counts: kept is removed by one entry, and the next one shows that the same command
    // then finds no session.
    const Case cases[] = {
        {"removeSession mine", "ERR Cannot remove an active session."},  // open on this connection
        {"removeSession busy", "ERR Cannot remove an active session."},  // open on another
        {"removeSession ../alice-x", "ERR no such session"},
        {"removeSession alice-x", "ERR no such session"},
        {"removeSession plain", "ERR no such session"},
        {"removeSession gone", "ERR no such session"},
        {"removeSession", "ERR error in command"},
        {"removeSession kept", "OK session removed"},
        {"removeSession kept", "ERR no such session"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(bob->reply(k.line), k.reply) << k.line;
    EXPECT_FALSE(fileExists(server.path("spool/bob-kept")));
    EXPECT_TRUE(fileExists(server.path("spool/bob-mine/DORizuver.info")));
    EXPECT_TRUE(fileExists(server.path("spool/bob-busy/DORizuver.info")));
    EXPECT_TRUE(fileExists(server.path("spool/alice-x/DORizuver.info")));
    EXPECT_TRUE(fileExists(server.path("spool/bob-plain")));
    EXPECT_TRUE(server.waitForLog("remove(" + server.path("spool/bob-kept") + ")"));

    // Connections that are not logged in share one owner name: each may
    // remove only the temporary session it made itself, once it is closed.
    ProtocolClient first(server.port());
    EXPECT_EQ(finalOf(first.greeting()), "OK connected");
    EXPECT_EQ(first.reply("newSession"), "OK ");
    ProtocolClient second(server.port());
    EXPECT_EQ(finalOf(second.greeting()), "OK connected");
    EXPECT_EQ(second.reply("newSession"), "OK ");
    std::vector<std::string> temporary;
    // The list is sorted and the owner part is the same, so the connection that came first has the
    // smaller number and stands first. The text after the dash is the name that removeSession
    // expects.
    for (const std::string& e : spoolEntries(server))
        if (e[0] == ':')
            temporary.push_back(e.substr(e.find('-') + 1));
    ASSERT_EQ(temporary.size(), 2u);
    const std::string& firstName = temporary[0];
    const std::string& secondName = temporary[1];
    // This also confirms that the name picked above belongs to the first connection: it is refused
    // as active, not as someone else's.
    EXPECT_EQ(first.reply("removeSession " + firstName), "ERR Cannot remove an active session.");
    EXPECT_EQ(first.reply("closeSession"), "OK ");
    EXPECT_EQ(second.reply("closeSession"), "OK ");
    // A session of another connection gets the same answer as a name that no longer exists, even
    // though the second session is closed by now.
    EXPECT_EQ(first.reply("removeSession " + secondName), "ERR Not logged in.");
    EXPECT_EQ(first.reply("removeSession kept"), "ERR Not logged in.");
    EXPECT_EQ(first.reply("removeSession " + firstName), "OK session removed");
    // After the removal the connection has no session of its own under this name any more, so the
    // general refusal applies.
    EXPECT_EQ(first.reply("removeSession " + firstName), "ERR Not logged in.");
    EXPECT_FALSE(fileExists(server.path("spool/:unknown-" + firstName)));
    // The second session is still there although it is closed: its connection is open, and nobody
    // with a right to it has removed it.
    EXPECT_TRUE(fileExists(server.path("spool/:unknown-" + secondName + "/DORizuver.info")));
}

}  // namespace
