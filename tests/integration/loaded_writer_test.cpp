// Of several free writers, a job takes the one that already holds a disc it
// can write.

#include <memory>
#include <string>

#include "job_lines.h"
#include "store_support.h"

using namespace jobtest;
using namespace storetest;

namespace {

struct TwoWriters {
    ServerInstance server;
    std::string sim;
    int sessions = 0;
    TwoWriters() : sim("env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim"))
    {
        EXPECT_EQ(drive("init --timescale 0"), 0);  // writers 2 and 3, no discs
        server.setEnv("DORizuverReservationTick", "1");
        server.setEnv("DORizuverReservationMinute", "3");
        startServer(server,
                    ServerInstance::withSimulatedMkisofs({"ejectOnReservation=off", "ejectOnDone=off", "waitForCD=1"}));
    }
    int drive(const std::string& args) { return runShell(sim + " " + args + " >/dev/null 2>&1"); }
    std::unique_ptr<ProtocolClient> clientWithSession(const std::string& options)
    {
        auto c = loggedIn(server);
        EXPECT_EQ(c->reply("newSession s" + std::to_string(++sessions)), "OK ");
        EXPECT_EQ(finalOf(withBytes(*c, "putFile /a.txt 3 644 1000000000", "abc")), "OK file stored");
        if (!options.empty()) {
            EXPECT_EQ(c->reply(options), "OK ");
        }
        return c;
    }
};

}  // namespace

TEST(LoadedWriter, BlankCDRInTheHigherWriterIsTakenBeforeTheEmptyLowerOne)
{
    TwoWriters w;
    ASSERT_EQ(w.drive("insert 2 CD-R"), 0);
    auto c = w.clientWithSession("");
    std::vector<std::string> lines;
    c->send("burnSession");
    EXPECT_EQ(finalLine(*c, lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(reservedWriter(lines), 3) << joinLines(lines);
    EXPECT_NE(captureShell(w.sim + " status 2 2>&1").find("sessions 1"), std::string::npos)
        << captureShell(w.sim + " status 2 2>&1");
}

TEST(LoadedWriter, AWrittenDiscIsNoLoadUnlessTheJobAppends)
{
    TwoWriters w;
    // The first job (multisession, as this client's jobs are unless told
    // otherwise) leaves an open disc in writer 3, the only loaded one.
    ASSERT_EQ(w.drive("insert 2 CD-R"), 0);
    std::vector<std::string> lines;
    {
        auto first = w.clientWithSession("");
        first->send("burnSession");
        ASSERT_EQ(finalLine(*first, lines), "OK cdrecord success") << joinLines(lines);
        ASSERT_EQ(reservedWriter(lines), 3) << joinLines(lines);
    }
    // A single-session job finds no disc it can use: the lowest writer.
    {
        lines.clear();
        auto single = w.clientWithSession("setCloseCD");
        single->send("burnSession");
        ASSERT_TRUE(readUntil(*single, "HINT writer reserved", lines)) << joinLines(lines);
        EXPECT_EQ(reservedWriter(lines), 2) << joinLines(lines);
        single->send("cancel");
        finalLine(*single, lines);
    }
    // A multisession job adds its session to the open disc.
    lines.clear();
    auto multi = w.clientWithSession("");
    multi->send("burnSession");
    EXPECT_EQ(finalLine(*multi, lines), "OK cdrecord success") << joinLines(lines);
    EXPECT_EQ(reservedWriter(lines), 3) << joinLines(lines);
}
