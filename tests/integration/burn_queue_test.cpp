// Waiting for a writer and for a disc through the real server: rank hints,
// the reservation with its time-out and cancel, a disc that arrives while
// the client waits, offline burning, and a client that goes away.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "job_lines.h"
#include "store_support.h"

using namespace jobtest;
using namespace storetest;

namespace {

// A world with one CD writer and no disc in it.
struct OneWriter {
    // Declared before sim, because members are initialised in declaration order and the
    // initialiser of sim calls server.shellEnvironment().
    ServerInstance server;
    std::string sim;
    explicit OneWriter(const std::vector<std::string>& lines = {})
        : sim("env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim"))
    {
        // The checks in this constructor are EXPECT, since a gtest ASSERT contains a return that a
        // constructor does not allow. A failed set-up is therefore reported, but the test body
        // still runs.
        EXPECT_EQ(drive("init --empty --timescale 0"), 0);
        EXPECT_EQ(drive("add 1,0,0 /dev/scd0 SIMUL CD-RW_W1 1.00 WORM CD:48 CD-R:48 CD-RW:24"), 0);
        // Together these two cut the reservation short, so that the time-out test gets its answer
        // within the limit of 30 it gives finalLine. Tests that expect a disc must insert it
        // before the reservation runs out.
        server.setEnv("DORizuverReservationTick", "1");
        server.setEnv("DORizuverReservationMinute", "3");
        std::vector<std::string> all =
            ServerInstance::withSimulatedMkisofs({"ejectOnReservation=off", "ejectOnDone=off"});
        all.insert(all.end(), lines.begin(), lines.end());
        startServer(server, all);
    }
    // Output is thrown away and just the exit status is left to check; status() instead returns
    // the text, with stderr mixed in so that a simulator error shows up in the failure message.
    int drive(const std::string& args) { return runShell(sim + " " + args + " >/dev/null 2>&1"); }
    std::string status() { return captureShell(sim + " status 0 2>&1"); }

    // Logs in, opens a session and stores one file, so the session can be burned at once; a
    // session without content would be answered with "ERR empty session". The caller owns the
    // connection, and each call opens another one.
    std::unique_ptr<ProtocolClient> clientWithSession(const std::string& name)
    {
        auto c = loggedIn(server);
        EXPECT_EQ(c->reply("newSession " + name), "OK ");
        // The 3 is the byte count and has to match the length of "abc".
        EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.txt 3 644 1000000000", "abc")), "OK file stored");
        return c;
    }
};

}  // namespace

TEST(BurnQueue, SecondClientWaitsWithRankHintsThenBurns)
{
    OneWriter w;
    auto a = w.clientWithSession("a");
    auto b = w.clientWithSession("b");
    std::vector<std::string> aLines, bLines;
    a->send("burnSession");
    // Waiting for this hint before b sends anything fixes the order. Without it the two requests
    // would race on separate connections and b might get the writer first.
    ASSERT_TRUE(readUntil(*a, "HINT writer reserved", aLines)) << joinLines(aLines);
    b->send("burnSession");
    // bLines keeps growing over all the reads of this test, which the count of rank hints at the
    // end relies on.
    ASSERT_TRUE(readUntil(*b, "HINT rank 1", bLines)) << joinLines(bLines);
    // The writer's state report shows the reservation while b waits.
    ASSERT_TRUE(readUntil(*b, "199 1 ", bLines)) << joinLines(bLines);
    EXPECT_NE(bLines.back().find("reserved by bob@"), std::string::npos) << bLines.back();

    // The disc goes in only after b was seen waiting; earlier, a could finish before b ever had to
    // queue.
    ASSERT_EQ(w.drive("insert 0 CD-R"), 0);
    EXPECT_EQ(finalLine(*a, aLines), "OK cdrecord success") << joinLines(aLines);
    ASSERT_TRUE(readUntil(*b, "HINT writer reserved", bLines)) << joinLines(bLines);
    // With ejectOnDone=off the disc written for a is still in the drive, so it is swapped for a
    // blank one, after b has the reservation.
    ASSERT_EQ(w.drive("remove 0"), 0);
    ASSERT_EQ(w.drive("insert 0 CD-R"), 0);
    EXPECT_EQ(finalLine(*b, bLines), "OK cdrecord success") << joinLines(bLines);
    int rankHints = 0;
    // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
    // The expected total of 1 means that b's unchanged rank is not announced again while it waits.
    for (const std::string& l : bLines)
        rankHints += l.rfind("HINT rank ", 0) == 0;
    EXPECT_EQ(rankHints, 1) << joinLines(bLines);
}

TEST(BurnQueue, ReservationEndsByCancelOrTimeOut)
{
    OneWriter w({"waitForCD=1"});
    auto a = w.clientWithSession("a");
    std::vector<std::string> lines;
    a->send("burnSession");
    ASSERT_TRUE(readUntil(*a, "HINT writer reserved", lines)) << joinLines(lines);
    a->send("cancel");
    EXPECT_EQ(finalLine(*a, lines), "ERR reservation cancelled") << joinLines(lines);

    // No disc within the (shortened) reservation time.
    EXPECT_EQ(a->reply("newSession again"), "OK ");
    // The new session starts without files, so it needs its own upload before it can get as far as
    // the reservation.
    EXPECT_EQ(finalOf(withBytes(*a, "putFile /a.txt 3 644 1000000000", "abc")), "OK file stored");
    lines.clear();
    a->send("burnSession");
    EXPECT_EQ(finalLine(*a, lines, 30), "ERR reservation timeout") << joinLines(lines);
    // The connection outlives the time-out, and the next reply belongs to noop, not to a leftover
    // of the burn.
    EXPECT_EQ(a->reply("noop"), "OK ");
}

TEST(BurnQueue, OfflineBurnGoesOnWithoutTheClient)
{
    OneWriter w;
    auto a = w.clientWithSession("a");
    std::vector<std::string> lines;
    a->send("burnSession offline");
    EXPECT_EQ(finalLine(*a, lines), "OK burning offline") << joinLines(lines);
    // The client closes before any disc exists, so the write that follows cannot depend on the
    // connection.
    a->close();
    ASSERT_EQ(w.drive("insert 0 CD-R"), 0);
    std::string status;
    // No client is left to report the end, so the drive itself is polled: 100 rounds with a pause
    // of 100 ms give the burn at least 10 seconds. The check after the loop tells a finished burn
    // from a poll that ran out.
    for (int i = 0; i < 100; ++i) {
        status = w.status();
        if (status.find("sessions 1") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(status.find("sessions 1"), std::string::npos) << status;
}

TEST(BurnQueue, ClientThatLeavesFreesTheWriter)
{
    OneWriter w;
    {
        auto a = w.clientWithSession("a");
        std::vector<std::string> lines;
        a->send("burnSession");
        // Leaving only after this hint makes sure that a held the writer when it went, and was not
        // merely about to ask for it.
        ASSERT_TRUE(readUntil(*a, "HINT writer reserved", lines)) << joinLines(lines);
        a->close();
    }
    // The next client is not kept waiting behind the one that left.
    auto b = w.clientWithSession("b");
    ASSERT_EQ(w.drive("insert 0 CD-R"), 0);
    std::vector<std::string> lines;
    b->send("burnSession");
    EXPECT_EQ(finalLine(*b, lines), "OK cdrecord success") << joinLines(lines);
}

TEST(BurnQueue, TwentyClientsOnThreeWritersAllServed)
{
    ServerInstance server;
    std::string sim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
    ASSERT_EQ(runShell(sim + " init --empty --timescale 0 >/dev/null"), 0);
    // Each loader gets 60 blanks. Twenty jobs at two discs each take 40 and the three copies at
    // the end 6 more, so 46 in all: even a writer that served every job would not run out.
    for (int i = 0; i < 3; ++i) {
        std::string n = std::to_string(i);
        ASSERT_EQ(runShell(sim + " add 1," + n + ",0 /dev/scd" + n + " SIMUL CD-RW_W" + n +
                           " 1.00 WORM CD:48 CD-R:48 CD-RW:24 >/dev/null"),
                  0);
        // Each job ejects its disc and then the fresh one the loader put in
        // (a real tray stays open after the first): two discs a job.
        ASSERT_EQ(runShell(sim + " autoload " + n + " CD-R 60 >/dev/null"), 0);
    }
    server.setEnv("DORizuverReservationTick", "1");
    server.setEnv("DORizuverReservationMinute", "20");
    // The twenty clients and the last one make 21 sessions and connections, which stays below both
    // limits of 30.
    startServer(server,
                ServerInstance::withSimulatedMkisofs({"ejectOnReservation=off", "ejectOnDone=on", "maxOpenSessions=30",
                                                      "maxOpenConnections=30", "waitForCD=1"}));
    std::vector<std::string> finals(20);
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because all threads are joined before those variables are read or
        // destroyed. Each thread writes its own element of the presized vector, so no lock is
        // needed.
        clients.emplace_back([&, i] {
            auto c = loggedIn(server);
            // Returning here leaves finals[i] empty, so the client that failed is reported by its
            // index after the join.
            if (c->reply("newSession s" + std::to_string(i)) != "OK ")
                return;
            withBytes(*c, "putFile /a.txt 3 644 1000000000", "abc");
            auto lines = c->command("burnSession", 120);
            finals[i] = lines.empty() ? "" : lines.back();
        });
    }
    for (auto& t : clients)
        t.join();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(finals[i], "OK cdrecord success") << i;
    // Every writer is free again: a job of three copies runs at once.
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession last"), "OK ");
    withBytes(*c, "putFile /a.txt 3 644 1000000000", "abc");
    EXPECT_EQ(c->reply("setCopies 3"), "OK ");
    EXPECT_EQ(finalOf(c->command("burnSession", 60)), "OK cdrecord success");
}

TEST(BurnQueue, LineForAnotherWriterReachesOnlyThatWritersJob)
{
    ServerInstance server;
    std::string sim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
    ASSERT_EQ(runShell(sim + " init --timescale 0 >/dev/null"), 0);  // reader 1, writers 2 and 3
    server.setEnv("DORizuverReservationTick", "1");
    startServer(server, ServerInstance::withSimulatedMkisofs({"ejectOnReservation=off", "ejectOnDone=off"}));
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("setProtocol 5"), "OK ");
    EXPECT_EQ(c->reply("newSession two"), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.txt 3 644 1000000000", "abc")), "OK file stored");
    EXPECT_EQ(c->reply("setCopies 2"), "OK ");
    std::vector<std::string> lines;
    c->send("burnSession");
    ASSERT_TRUE(readUntil(*c, "HINT writer reserved", lines)) << joinLines(lines);
    // The second copy's worker reserves the other writer.
    ASSERT_TRUE(server.waitForLog("writer reserved - waiting for CD", 20, 2)) << server.logFile();
    // Writers are numbered from 1 in the hint and the log, but from 0 in the W prefix and in
    // drivesim. If the hint names writer 2, own is 1 and other is 3 - 1 = 2: "W2 cancel" is sent
    // and the log speaks of writer 3.
    int own = reservedWriter(lines) - 1;  // the connection's own writer, by its index
    ASSERT_TRUE(own == 1 || own == 2) << joinLines(lines);
    int other = 3 - own;
    c->send("W" + std::to_string(other) + " cancel");
    ASSERT_TRUE(server.waitForLog("copy on writer " + std::to_string(other + 1) + " failed: reservation cancelled", 20))
        << server.output();
    // The connection's own copy goes on and gets its disc; the reply tells
    // of the cancelled one.
    ASSERT_EQ(runShell(sim + " insert " + std::to_string(own) + " CD-R >/dev/null"), 0);
    EXPECT_EQ(finalLine(*c, lines), "ERR 1 of 2 copies failed: reservation cancelled") << joinLines(lines);
    std::string cancelled = captureShell(sim + " status " + std::to_string(other) + " 2>&1");
    EXPECT_NE(cancelled.find("medium none"), std::string::npos) << cancelled;
    std::string written = captureShell(sim + " status " + std::to_string(own) + " 2>&1");
    EXPECT_NE(written.find("sessions 1"), std::string::npos) << written;
}

TEST(BurnQueue, ThreeJobsOnTwoWritersInArrivalOrder)
{
    ServerInstance server;
    std::string sim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
    ASSERT_EQ(runShell(sim + " init --timescale 0 >/dev/null"), 0);  // writers 2 and 3, no discs
    // The reservation minutes are not shortened here as in OneWriter, for the first job has to
    // keep its writer while two other jobs burn.
    server.setEnv("DORizuverReservationTick", "1");
    startServer(server, ServerInstance::withSimulatedMkisofs({"ejectOnReservation=off", "ejectOnDone=off"}));
    std::vector<std::unique_ptr<ProtocolClient>> c;
    std::vector<std::vector<std::string>> lines(3);
    for (int i = 0; i < 3; ++i) {
        c.push_back(loggedIn(server));
        EXPECT_EQ(c[i]->reply("newSession s" + std::to_string(i)), "OK ");
        EXPECT_EQ(finalOf(withBytes(*c[i], "putFile /a.txt 3 644 1000000000", "abc")), "OK file stored");
    }
    c[0]->send("burnSession");
    // Each job is seen to have its writer, or its rank, before the next one asks; this makes the
    // arrival order certain.
    ASSERT_TRUE(readUntil(*c[0], "HINT writer reserved", lines[0])) << joinLines(lines[0]);
    c[1]->send("burnSession");
    ASSERT_TRUE(readUntil(*c[1], "HINT writer reserved", lines[1])) << joinLines(lines[1]);
    c[2]->send("burnSession");
    ASSERT_TRUE(readUntil(*c[2], "HINT rank 1", lines[2])) << joinLines(lines[2]);
    // These are numbers counted from 1: writer 2 is drive 1 of the simulator and writer 3 is drive
    // 2, which is why "insert 2" below serves the second job.
    EXPECT_EQ(reservedWriter(lines[0]), 2);
    EXPECT_EQ(reservedWriter(lines[1]), 3);

    // The second job's writer is the first to get a disc: the third job
    // takes that writer, while the first still waits on its own.
    ASSERT_EQ(runShell(sim + " insert 2 CD-R >/dev/null"), 0);
    EXPECT_EQ(finalLine(*c[1], lines[1]), "OK cdrecord success") << joinLines(lines[1]);
    ASSERT_TRUE(readUntil(*c[2], "HINT writer reserved", lines[2])) << joinLines(lines[2]);
    EXPECT_EQ(reservedWriter(lines[2]), 3);
    // The second job's written disc stayed in the drive, so the third job needs a fresh one. The
    // && lets a failed remove fail the check too.
    ASSERT_EQ(runShell(sim + " remove 2 >/dev/null && " + sim + " insert 2 CD-R >/dev/null"), 0);
    EXPECT_EQ(finalLine(*c[2], lines[2]), "OK cdrecord success") << joinLines(lines[2]);
    // Drive 1 is writer 2, reserved by the first job since the start; its disc comes last.
    ASSERT_EQ(runShell(sim + " insert 1 CD-R >/dev/null"), 0);
    EXPECT_EQ(finalLine(*c[0], lines[0]), "OK cdrecord success") << joinLines(lines[0]);
}

TEST(BurnQueue, ACommandSentDuringTheWaitCancelsAndIsAnsweredAfterwards)
{
    OneWriter w;
    auto a = w.clientWithSession("a");
    std::vector<std::string> lines;
    a->send("burnSession");
    ASSERT_TRUE(readUntil(*a, "HINT writer reserved", lines)) << joinLines(lines);
    // Two final replies follow from here: first the one that ends burnSession, then the one for
    // this command.
    a->send("getSessionInfo a");
    EXPECT_EQ(finalLine(*a, lines), "ERR reservation cancelled") << joinLines(lines);
    // The line the wait consumed is run once the job is over.
    std::vector<std::string> after;
    EXPECT_EQ(finalLine(*a, after, 10), "OK ") << joinLines(after);
    // Writer state reports may be mixed into the reply, so they are filtered out before the exact
    // comparison. The one uploaded file accounts for "files 1" and "tracks 1".
    EXPECT_EQ(joinLines(withoutWriterStates(after)), "HINT files 1\nHINT tracks 1\nOK \n");
    // A cancel that reached the job is not answered a second time.
    EXPECT_EQ(a->reply("openSession a"), "OK ");
    a->send("burnSession");
    // Clearing after the send loses nothing, as lines is filled only by the reads that follow.
    lines.clear();
    ASSERT_TRUE(readUntil(*a, "HINT writer reserved", lines)) << joinLines(lines);
    a->send("cancel");
    EXPECT_EQ(finalLine(*a, lines), "ERR reservation cancelled") << joinLines(lines);
    // Had the cancel been run again as a command of its own, its answer would arrive here in place
    // of the one to noop.
    EXPECT_EQ(a->reply("noop"), "OK ");
}
