// A job of several copies written in parallel, and the lines a client sends
// to one of its writers: the final reply tells how the copies ended, a cancel
// ends them all, and a writer-prefixed line reaches only a job of the same
// connection on the writer it names (the number its status lines show).

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_lines.h"
#include "store_support.h"

using namespace jobtest;
using namespace storetest;

namespace {

// The default world of the simulator: a reader (drive 0) and two CD/DVD
// writers (drives 1 and 2), no discs; or, with `writers`, that many CD
// writers (drives 0 to writers - 1) and no reader.
struct Copies {
    ServerInstance server;
    std::string sim;
    explicit Copies(const std::vector<std::string>& lines = {}, int reservationMinute = 5, int writers = 0)
        : sim("env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim"))
    {
        EXPECT_EQ(drive(writers > 0 ? "init --empty --timescale 0" : "init --timescale 0"), 0);
        for (int i = 0; i < writers; ++i)
            EXPECT_EQ(
                drive("add " + std::to_string(1 + i / 8) + "," + std::to_string(i % 8) + ",0 /dev/scd" +
                      std::to_string(i) + " SIMUL CD-RW_C" + std::to_string(i) + " 1.00 WORM CD:48 CD-R:48 CD-RW:24"),
                0);
        server.setEnv("DORizuverReservationTick", "1");
        server.setEnv("DORizuverReservationMinute", std::to_string(reservationMinute));
        // The test's own lines replace the defaults of the same key.
        std::vector<std::string> all = lines;
        for (std::string fallback : {"ejectOnReservation=off", "ejectOnDone=off", "waitForCD=1"}) {
            std::string key = fallback.substr(0, fallback.find('=') + 1);
            bool given = false;
            for (const std::string& l : lines)
                given |= l.rfind(key, 0) == 0;
            if (!given)
                all.push_back(fallback);
        }
        startServer(server, ServerInstance::withSimulatedMkisofs(all));
    }
    int drive(const std::string& args) { return runShell(sim + " " + args + " >/dev/null 2>&1"); }
    std::string status(int n) { return captureShell(sim + " status " + std::to_string(n) + " 2>&1"); }

    // A logged-in client of protocol 5 (status lines carry the writer) with
    // a session of one file of `size` bytes.
    std::unique_ptr<ProtocolClient> client(const std::string& session, size_t size = 3)
    {
        auto c = loggedIn(server);
        EXPECT_EQ(c->reply("setProtocol 5"), "OK ");
        EXPECT_EQ(c->reply("newSession " + session), "OK ");
        std::string bytes = pattern(size);
        EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.bin " + std::to_string(size) + " 644 1000000000", bytes)),
                  "OK file stored");
        return c;
    }
    std::string log() { return readFile(server.path("log/log")) + server.output(); }
    // burnSession with the loaders of both writers switched on only once
    // each writer has taken a copy (so that a failing writer has one); the
    // final reply, "" when none came.
    std::string burnWhenBothWritersWait(ProtocolClient& c, std::vector<std::string>& lines)
    {
        c.send("burnSession");
        if (!server.waitForLog("writer reserved - waiting for CD", 20, 2)) {
            ADD_FAILURE() << log();
            return "";
        }
        EXPECT_EQ(drive("autoload 1 CD-R 5"), 0);
        EXPECT_EQ(drive("autoload 2 CD-R 5"), 0);
        return finalLine(c, lines, 120);
    }
    std::vector<std::string> sessionsRecords()
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(server.path("log/sessions")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

}  // namespace

// A copy that fails on one writer fails the job: the reply counts the failed
// copies and gives the first failure; each copy has its record.
TEST(ParallelCopies, AFailedCopyMakesTheReplyAnError)
{
    struct Case {
        const char* fault;
        int copies;
        const char* reply;  // what the reply starts with
    } cases[] = {
        {"writeerror", 2, "ERR 1 of 2 copies failed: "},
        {"kill", 2, "ERR 1 of 2 copies failed: "},
        {"writeerror", 3, "ERR 1 of 3 copies failed: "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.fault) + " " + std::to_string(k.copies));
        Copies w({"ejectOnDone=on"});
        ASSERT_EQ(w.drive(std::string("fault 2 ") + k.fault), 0);
        auto c = w.client("copies", 3 * 1048576);
        EXPECT_EQ(c->reply("setCopies " + std::to_string(k.copies)), "OK ");
        std::vector<std::string> lines;
        std::string final = w.burnWhenBothWritersWait(*c, lines);
        ASSERT_EQ(final.rfind(k.reply, 0), 0u) << joinLines(lines);
        std::string firstFailure = final.substr(std::strlen(k.reply));
        EXPECT_FALSE(firstFailure.empty());

        // One record per copy: the good ones "OK", the failed one with the
        // reply's text.
        std::vector<std::string> records = w.sessionsRecords();
        ASSERT_EQ(records.size(), static_cast<size_t>(k.copies)) << joinLines(records);
        int good = 0;
        std::string failed;
        for (const std::string& r : records) {
            std::vector<std::string> f = fields(r);
            ASSERT_GE(f.size(), 8u) << r;
            if (f[7] == "OK")
                ++good;
            else
                failed = f[7];
        }
        EXPECT_EQ(good, k.copies - 1) << joinLines(records);
        std::string expected = firstFailure;
        for (char& ch : expected)
            if (ch == ' ')
                ch = '_';
        EXPECT_EQ(failed, expected) << joinLines(records);
        EXPECT_EQ(c->reply("noop"), "OK ");
    }
}

// With retrySpoiledCopies, a copy whose disc the drive spoiled (a write or
// fixation error, a verification that finds a difference) is burned again
// on a writer of the job until the count is reached or the retries are used
// up; the reply counts the spoiled discs, each attempt has its record. A
// refusal before the write spoils nothing and is not burned again.
TEST(ParallelCopies, ASpoiledDiscIsBurnedAgainWhenTheSettingAsks)
{
    struct Case {
        const char* what;
        std::vector<const char*> faults;  // "DRIVE NAME" for drivesim fault
        int retries;
        const char* reply;  // the whole reply, or what it starts with when it ends with ": "
        int goodRecords, failedRecords;
    } cases[] = {
        {"a write error", {"2 writeerror"}, 2, "OK cdrecord success: 3 copies made, 1 disc spoiled", 3, 1},
        {"a fixation error", {"1 fixateerror"}, 1, "OK cdrecord success: 3 copies made, 1 disc spoiled", 3, 1},
        {"the retries used up", {"1 writeerror", "2 writeerror"}, 1, "ERR 1 of 3 copies failed: ", 2, 2},
        {"a refusal before the write", {"2 maynotfit"}, 2, "ERR 1 of 3 copies failed: may not fit", 2, 1},
        {"retries off", {"2 writeerror"}, 0, "ERR 1 of 3 copies failed: ", 2, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Copies w({"ejectOnDone=on", "retrySpoiledCopies=" + std::to_string(k.retries)});
        for (const char* fault : k.faults)
            ASSERT_EQ(w.drive(std::string("fault ") + fault), 0);
        auto c = w.client("again", 3 * 1048576);
        EXPECT_EQ(c->reply("setCopies 3"), "OK ");
        std::vector<std::string> lines;
        std::string final = w.burnWhenBothWritersWait(*c, lines);
        std::string wanted(k.reply);
        if (wanted.size() > 2 && wanted.compare(wanted.size() - 2, 2, ": ") == 0)
            EXPECT_EQ(final.rfind(wanted, 0), 0u) << final << "\n" << joinLines(lines);
        else
            EXPECT_EQ(final, wanted) << joinLines(lines);
        if (k.retries > 0 && k.failedRecords > 1) {
            EXPECT_NE(final.find(" (2 discs spoiled)"), std::string::npos) << final;
        }
        if (k.retries == 0 || k.faults[0] == std::string("2 maynotfit")) {
            EXPECT_EQ(final.find("spoiled"), std::string::npos) << final;
        }

        int good = 0, failed = 0;
        for (const std::string& r : w.sessionsRecords())
            (fields(r).back() == "OK" ? good : failed) += 1;
        EXPECT_EQ(good, k.goodRecords) << joinLines(w.sessionsRecords());
        EXPECT_EQ(failed, k.failedRecords) << joinLines(w.sessionsRecords());
        EXPECT_EQ(c->reply("noop"), "OK ");
    }
}

// A verification that finds a difference spoils the disc as well. (No
// loaders here: the reload before a verification would let a loader swap
// the written disc for a blank.)
TEST(ParallelCopies, ADiscThatFailsItsVerificationIsBurnedAgain)
{
    Copies w({"ejectOnDone=on", "retrySpoiledCopies=1"});
    ASSERT_EQ(w.drive("insert 1 CD-R"), 0);
    ASSERT_EQ(w.drive("insert 2 CD-R"), 0);
    ASSERT_EQ(w.drive("fault 2 verifydiff"), 0);
    auto c = w.client("verified", 3 * 1048576);
    EXPECT_EQ(c->reply("setCopies 2"), "OK ");
    EXPECT_EQ(c->reply("setVerify"), "OK ");
    std::vector<std::string> lines;
    c->send("burnSession");
    // The copy burned again waits for a new disc in one of the writers.
    ASSERT_TRUE(w.server.waitForLog("spoiled its disc: burned again", 30)) << w.log();
    ASSERT_TRUE(w.server.waitForLog("writer reserved - waiting for CD", 20, 3)) << w.log();
    ASSERT_EQ(w.drive("insert 1 CD-R"), 0);
    ASSERT_EQ(w.drive("insert 2 CD-R"), 0);
    EXPECT_EQ(finalLine(*c, lines, 120), "OK cdrecord success: 2 copies made, 1 disc spoiled") << joinLines(lines);
    std::vector<std::string> records = w.sessionsRecords();
    ASSERT_EQ(records.size(), 3u) << joinLines(records);
    int good = 0;
    for (const std::string& r : records)
        good += fields(r).back() == "OK";
    EXPECT_EQ(good, 2) << joinLines(records);
}

TEST(ParallelCopies, AllCopiesWrittenIsSuccess)
{
    Copies w;
    ASSERT_EQ(w.drive("autoload 1 CD-R 5"), 0);
    ASSERT_EQ(w.drive("autoload 2 CD-R 5"), 0);
    auto c = w.client("copies", 100000);
    EXPECT_EQ(c->reply("setCopies 3"), "OK ");
    std::vector<std::string> lines;
    c->send("burnSession");
    EXPECT_EQ(finalLine(*c, lines, 120), "OK cdrecord success") << joinLines(lines);
    std::vector<std::string> records = w.sessionsRecords();
    ASSERT_EQ(records.size(), 3u) << joinLines(records);
    for (const std::string& r : records)
        EXPECT_EQ(fields(r).back(), "OK") << r;
}

// Ten copies on ten free writers, each holding one blank disc: every writer
// takes one copy (a writer that took a second would wait for a disc that
// never comes, and one writer would be left with its blank).
TEST(ParallelCopies, TenCopiesOnTenWritersLandOneOnEach)
{
    const int writers = 10;
    Copies w({"maxCopies=10"}, 5, writers);
    for (int i = 0; i < writers; ++i)
        ASSERT_EQ(w.drive("insert " + std::to_string(i) + " CD-R"), 0);
    auto c = w.client("ten", 1048576);
    EXPECT_EQ(c->reply("setCopies 10"), "OK ");
    std::vector<std::string> lines;
    c->send("burnSession");
    EXPECT_EQ(finalLine(*c, lines, 120), "OK cdrecord success") << joinLines(lines) << w.log();
    for (int i = 0; i < writers; ++i)
        EXPECT_NE(w.status(i).find("sessions 1"), std::string::npos) << "writer " << i << ": " << w.status(i);
    EXPECT_EQ(w.sessionsRecords().size(), static_cast<size_t>(writers));
}

// Both copies reserved, no disc anywhere: one cancel frees both writers at
// once (a reservation lasts a minute here).
TEST(ParallelCopies, OneCancelEndsEveryCopy)
{
    Copies w({}, 60);
    auto c = w.client("cancel");
    EXPECT_EQ(c->reply("setCopies 2"), "OK ");
    std::vector<std::string> lines;
    c->send("burnSession");
    ASSERT_TRUE(readUntil(*c, "HINT writer reserved", lines)) << joinLines(lines);
    ASSERT_TRUE(w.server.waitForLog("writer reserved - waiting for CD", 20, 2)) << w.log();
    auto before = std::chrono::steady_clock::now();
    c->send("cancel");
    std::string final = finalLine(*c, lines, 20);
    EXPECT_EQ(final.rfind("ERR 2 of 2 copies failed: ", 0), 0u) << joinLines(lines);
    EXPECT_NE(final.find("cancelled"), std::string::npos) << final;
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
    // Both writers are free: the report a waiting client gets says so.
    auto other = w.client("other");
    EXPECT_EQ(other->reply("setCopies 2"), "OK ");
    lines.clear();
    other->send("burnSession");
    ASSERT_TRUE(readUntil(*other, "HINT writer reserved", lines)) << joinLines(lines);
    ASSERT_TRUE(w.server.waitForLog("writer reserved - waiting for CD", 20, 4)) << w.log();
    ASSERT_EQ(w.drive("insert 1 CD-R"), 0);
    ASSERT_EQ(w.drive("insert 2 CD-R"), 0);
    EXPECT_EQ(finalLine(*other, lines), "OK cdrecord success") << joinLines(lines);
}

// The client's own copy is written and the other still waits for its disc
// when the client goes away: that copy ends at once and its writer is free.
TEST(ParallelCopies, AClientThatLeavesEndsTheCopyStillWaiting)
{
    Copies w({}, 60);
    {
        auto c = w.client("leaves");
        EXPECT_EQ(c->reply("setCopies 2"), "OK ");
        std::vector<std::string> lines;
        c->send("burnSession");
        ASSERT_TRUE(readUntil(*c, "HINT writer reserved", lines)) << joinLines(lines);
        ASSERT_TRUE(w.server.waitForLog("writer reserved - waiting for CD", 20, 2)) << w.log();
        int own = reservedWriter(lines);
        ASSERT_TRUE(own == 2 || own == 3) << joinLines(lines);
        ASSERT_EQ(w.drive("insert " + std::to_string(own - 1) + " CD-R"), 0);
        ASSERT_TRUE(w.server.waitForLog("cdrecord success (copy 1)", 20)) << w.log();
        c->close();
        int other = own == 2 ? 3 : 2;
        EXPECT_TRUE(
            w.server.waitForLog("copy on writer " + std::to_string(other) + " failed: reservation cancelled", 10))
            << w.log();
    }
    auto next = w.client("next");
    EXPECT_EQ(next->reply("setCopies 2"), "OK ");
    next->send("burnSession");
    EXPECT_TRUE(w.server.waitForLog("writer reserved - waiting for CD", 20, 4)) << w.log();
}

// Both writers are held by other clients' jobs, so both copies wait in the
// queue when the client cancels: they leave it at once, and the other
// clients' jobs are not touched. (The copy's worker reads nothing of the
// client's input while it waits; the ThreadSanitizer build sees to that.)
TEST(ParallelCopies, CancelReachesTheCopiesInTheQueue)
{
    Copies w({}, 60);
    std::vector<std::unique_ptr<ProtocolClient>> holders;
    std::vector<std::vector<std::string>> holderLines(2);
    for (int i = 0; i < 2; ++i) {
        holders.push_back(w.client("holder" + std::to_string(i)));
        holders[i]->send("burnSession");
        ASSERT_TRUE(readUntil(*holders[i], "HINT writer reserved", holderLines[i])) << joinLines(holderLines[i]);
    }
    auto c = w.client("queued");
    EXPECT_EQ(c->reply("setCopies 2"), "OK ");
    std::vector<std::string> lines;
    c->send("burnSession");
    ASSERT_TRUE(readUntil(*c, "HINT rank ", lines)) << joinLines(lines);
    // Both copies wait, one behind the other, and a few rounds pass.
    ASSERT_TRUE(w.server.waitForLog("Server::waitForService until 1 now 2", 20)) << w.log();
    ASSERT_TRUE(w.server.waitForLog("Server::waitForService until 1 now 3", 20)) << w.log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto before = std::chrono::steady_clock::now();
    c->send("cancel");
    EXPECT_EQ(finalLine(*c, lines, 20), "ERR 2 of 2 copies failed: waiting for writer cancelled") << joinLines(lines);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));

    // The holders' jobs go on and get their discs.
    for (int i = 0; i < 2; ++i) {
        int writer = reservedWriter(holderLines[i]);
        ASSERT_TRUE(writer == 2 || writer == 3) << joinLines(holderLines[i]);
        ASSERT_EQ(w.drive("insert " + std::to_string(writer - 1) + " CD-R"), 0);
        EXPECT_EQ(finalLine(*holders[i], holderLines[i]), "OK cdrecord success") << joinLines(holderLines[i]);
    }
}

// "902 W<n> ..." names the writer; the client answers with the same number.
TEST(WriterPrefix, TheClientAnswersWithTheNumberTheStatusLineShows)
{
    Copies w({"writeProtection=on"});
    auto c = w.client("blank");
    EXPECT_EQ(c->reply("setRejectEmptyCD"), "OK ");
    ASSERT_EQ(w.drive("insert 1 CD-R"), 0);
    std::vector<std::string> lines;
    c->send("burnSession");
    ASSERT_TRUE(readUntil(*c, "902 W", lines)) << joinLines(lines);
    const std::string& refusal = lines.back();
    std::string number = refusal.substr(5, refusal.find(' ', 5) - 5);
    EXPECT_EQ(refusal, "902 W" + number + " medium is blank -> eject");
    c->send("W" + number + " setAcceptEmptyCD");
    EXPECT_EQ(finalLine(*c, lines, 30), "OK cdrecord success") << joinLines(lines);
    EXPECT_NE(w.status(1).find("sessions 1"), std::string::npos) << w.status(1);
}

// One client's writer-prefixed line never reaches another client's job: it
// is answered with an error and changes nothing.
TEST(WriterPrefix, ALineForAnotherClientsWriterChangesNothing)
{
    Copies w;
    auto a = w.client("a");
    auto b = w.client("b");
    std::vector<std::string> aLines, bLines;
    a->send("burnSession");
    ASSERT_TRUE(readUntil(*a, "HINT writer reserved", aLines)) << joinLines(aLines);
    b->send("burnSession");
    ASSERT_TRUE(readUntil(*b, "HINT writer reserved", bLines)) << joinLines(bLines);
    int aWriter = reservedWriter(aLines), bWriter = reservedWriter(bLines);
    ASSERT_EQ(aWriter, 2);
    ASSERT_EQ(bWriter, 3);

    // b's writer is index 2: the number b's status lines carry.
    a->send("W2 cancel");
    EXPECT_TRUE(w.server.waitForLog("Server::filterCancel: no job of this connection on writer 2", 10)) << w.log();
    ASSERT_EQ(w.drive("insert 2 CD-R"), 0);
    EXPECT_EQ(finalLine(*b, bLines), "OK cdrecord success") << joinLines(bLines);
    ASSERT_EQ(w.drive("insert 1 CD-R"), 0);
    EXPECT_EQ(finalLine(*a, aLines), "OK cdrecord success") << joinLines(aLines);
    // The line is answered once a's job is over.
    std::vector<std::string> after;
    EXPECT_EQ(finalLine(*a, after, 10), "ERR no job of this connection on writer 2") << joinLines(after);
    // Outside a job such a line gets the same answer.
    EXPECT_EQ(b->reply("W1 setAcceptEmptyCD"), "ERR no job of this connection on writer 1");
    EXPECT_EQ(a->reply("noop"), "OK ");
}

// A line for a writer of the connection's own job that the job never took
// (its copy was writing) goes with the writer when it is freed: the next
// job on that writer does not see it.
TEST(WriterPrefix, AParkedLineDoesNotReachTheNextJob)
{
    Copies w({}, 60);  // the own copy waits for its disc while the other writes
    {
        auto x = w.client("x", 3 * 1048576);
        EXPECT_EQ(x->reply("setCopies 2"), "OK ");
        std::vector<std::string> lines;
        x->send("burnSession");
        ASSERT_TRUE(readUntil(*x, "HINT writer reserved", lines)) << joinLines(lines);
        ASSERT_TRUE(w.server.waitForLog("writer reserved - waiting for CD", 20, 2)) << w.log();
        int own = reservedWriter(lines);
        ASSERT_TRUE(own == 2 || own == 3) << joinLines(lines);
        int other = own == 2 ? 2 : 1;  // the index of the copy's writer
        // The other copy writes, and its drive stops answering for a while.
        ASSERT_EQ(w.drive("fault " + std::to_string(other) + " hang 3"), 0);
        ASSERT_EQ(w.drive("insert " + std::to_string(other) + " CD-R"), 0);
        ASSERT_TRUE(w.server.waitForLog("Server::run_cdrecord2", 20)) << w.log();
        x->send("W" + std::to_string(other) + " cancel");
        ASSERT_TRUE(w.server.waitForLog("cdrecord success (copy 1)", 30)) << w.log();
        ASSERT_EQ(w.drive("insert " + std::to_string(own - 1) + " CD-R"), 0);
        EXPECT_EQ(finalLine(*x, lines), "OK cdrecord success") << joinLines(lines);
        x->close();
    }
    // The next client's copies get both writers.
    ASSERT_EQ(w.drive("remove 1"), 0);
    ASSERT_EQ(w.drive("remove 2"), 0);
    auto y = w.client("y");
    EXPECT_EQ(y->reply("setCopies 2"), "OK ");
    std::vector<std::string> lines;
    y->send("burnSession");
    ASSERT_TRUE(readUntil(*y, "HINT writer reserved", lines)) << joinLines(lines);
    ASSERT_TRUE(w.server.waitForLog("writer reserved - waiting for CD", 20, 4)) << w.log();
    ASSERT_EQ(w.drive("insert 1 CD-R"), 0);
    ASSERT_EQ(w.drive("insert 2 CD-R"), 0);
    EXPECT_EQ(finalLine(*y, lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(w.log().find("reservation cancelled"), std::string::npos);
}
