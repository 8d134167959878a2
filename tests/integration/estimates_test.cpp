// The estimated times through the real server and the simulated drive world
// running at a tenth of real time: the time left of a burn, taken part-way
// through its write, against the time the same burn then really took; the
// estimated start of the job waiting behind it against its real start; and
// the same estimate in the writer reports (199) and on the status page.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "job_lines.h"
#include "store_support.h"

using namespace jobtest;
using namespace storetest;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The number after `"key": ` from `from` on in a JSON text; -2 for null, -3
// when the key is not there.
long jsonNumber(const std::string& json, const std::string& key, size_t from = 0)
{
    size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos)
        return -3;
    at += key.size() + 4;
    if (json.compare(at, 4, "null") == 0)
        return -2;
    return std::strtol(json.c_str() + at, nullptr, 10);
}

bool within20Percent(double estimate, double actual) { return estimate >= actual * 0.8 && estimate <= actual * 1.2; }

}  // namespace

TEST(Estimates, TimeLeftAndStartMatchTheBurnAtATenthOfRealTime)
{
    ServerInstance server;
    std::string sim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
    auto drive = [&](const std::string& args) { return runShell(sim + " " + args + " >/dev/null 2>&1"); };
    // One writer at 2x: a 40 MB session takes about 14 s to write and 10 s
    // to fixate at this time scale, long beside the few tool runs of the
    // job's start and end.
    ASSERT_EQ(drive("init --empty --timescale 0"), 0);
    ASSERT_EQ(drive("add 1,0,0 /dev/scd0 SIMUL CD-RW_W1 1.00 WORM CD:48 CD-R:2 CD-RW:2"), 0);
    ASSERT_EQ(drive("autoload 0 CD-R 3"), 0);
    startServer(server, ServerInstance::withSimulatedMkisofs(
                            {"ejectOnReservation=off", "ejectOnDone=on", "defaultSpeed=2", "maxOpenSessions=4"}));
    ASSERT_EQ(drive("timescale 0.1"), 0);

    auto client = [&](const std::string& name, size_t bytes) {
        auto c = loggedIn(server);
        EXPECT_EQ(c->reply("newSession " + name), "OK ");
        EXPECT_EQ(finalOf(withBytes(*c, "putFile /data.bin " + std::to_string(bytes) + " 644 1000000000",
                                    std::string(bytes, 'x'))),
                  "OK file stored");
        return c;
    };
    auto a = client("a", 40u << 20);
    auto b = client("b", 1000);
    std::vector<std::string> aLines, bLines;
    a->send("burnSession");
    ASSERT_TRUE(readUntil(*a, "HINT cdrecord started", aLines, 60)) << joinLines(aLines);
    b->send("burnSession");
    ASSERT_TRUE(readUntil(*b, "HINT rank 1", bLines)) << joinLines(bLines);

    // Part-way through the write, with a pace measured over some megabytes.
    std::string json;
    long left = -3, start = -3;
    Clock::time_point taken;
    for (int i = 0; i < 600; ++i) {
        json = httpBody(httpGet(server.port(), "/status.json"));
        taken = Clock::now();
        if (jsonNumber(json, "stateCode") == 4 && jsonNumber(json, "percentDone") >= 20) {
            left = jsonNumber(json, "timeLeft");
            start = jsonNumber(json, "startsIn", json.find("\"waitingJobs\""));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(left, 0) << json;
    ASSERT_GT(start, 0) << json;
    EXPECT_GT(jsonNumber(json, "secondsLeft"), 0) << json;
    EXPECT_NE(json.find("\"rank\": 1, \"writers\": [1]"), std::string::npos) << json;
    // The page shows the same: the time left in the writer's row, the
    // waiting job with its start.
    std::string page = httpBody(httpGet(server.port(), "/status.html"));
    EXPECT_TRUE(std::regex_search(page, std::regex("<span class=\"left\">[0-9]{2}:[0-9]{2}:[0-9]{2} left</span>")))
        << page;
    EXPECT_TRUE(
        std::regex_search(page, std::regex("<tr data-job=\"[0-9]+\">.*class=\"start\">[0-9]{2}:[0-9]{2}:[0-9]{2}<")))
        << page;

    // The estimate is of the write and the fixation; the job then ejects
    // the disc and records itself.
    ASSERT_TRUE(readUntil(*a, "HINT fixating", aLines, 120)) << joinLines(aLines);
    size_t fixating = aLines.size();
    ASSERT_TRUE(readUntil(*a, "HINT percentDone 100", aLines, 120)) << joinLines(aLines);
    size_t fixed = aLines.size() - 1;
    double burnLeft = secondsSince(taken);
    EXPECT_EQ(finalLine(*a, aLines, 60), "OK cdrecord success") << joinLines(aLines);
    double actualLeft = secondsSince(taken);
    ASSERT_TRUE(readUntil(*b, "HINT writer reserved", bLines, 30)) << joinLines(bLines);
    double actualStart = secondsSince(taken);
    EXPECT_TRUE(within20Percent(static_cast<double>(left), burnLeft))
        << "estimated " << left << " s left, the burn took " << burnLeft << " s";
    EXPECT_TRUE(within20Percent(static_cast<double>(left), actualLeft))
        << "estimated " << left << " s left, the job took " << actualLeft << " s";
    EXPECT_TRUE(within20Percent(static_cast<double>(start), actualStart))
        << "estimated start in " << start << " s, started after " << actualStart << " s";

    // The fixation's percentage counted against the same estimate: it came
    // near its end before cdrecord told it was done (the nominal speed of
    // the drive would have kept it low at this time scale).
    int highest = 0;
    for (size_t i = fixating; i < fixed; ++i)
        if (aLines[i].rfind("HINT percentDone ", 0) == 0)
            highest = std::max(highest, std::atoi(aLines[i].c_str() + 17));
    EXPECT_GE(highest, 60) << joinLines(aLines);

    // The waiting client's writer reports carried the time left after the
    // percentage while the write went on.
    const std::regex report("199 1 .* writing [0-9]+% ([0-9]{2}):([0-9]{2}):([0-9]{2})");
    int reports = 0;
    for (const std::string& l : bLines) {
        std::smatch m;
        if (std::regex_match(l, m, report))
            reports += std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) > 0;
    }
    EXPECT_GT(reports, 0) << joinLines(bLines);
    b->close();
}
