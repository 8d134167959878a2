// Offline jobs outlive the server: killed or stopped with three offline jobs
// waiting and one writing, the restarted server burns the three in their
// order and records the one that was writing as failed (with its error
// mail) instead of burning it again.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <string>
#include <thread>

#include "HttpClient.h"
#include "TempDir.h"
#include "disc_world.h"
#include "store_support.h"

using namespace storetest;

namespace {

std::vector<std::string> jobFiles(const ServerInstance& server)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(server.path("spool/DORizuver.jobs").c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (std::string(e->d_name).size() > 4 && std::string(e->d_name).find(".job") != std::string::npos)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A mail program that keeps its arguments.
std::string fakeMail(const TempDir& dir)
{
    std::string bin = dir.file("bin");
    ::mkdir(bin.c_str(), 0755);
    writeFile(bin + "/mail", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + dir.path() +
                                 "/args'\ncat >> '" + dir.path() + "/body'\n");
    ::chmod((bin + "/mail").c_str(), 0755);
    return bin;
}

void sendOffline(ServerInstance& server, const std::string& name, const std::string& writer, size_t size)
{
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("newSession " + name), "OK ");
    EXPECT_EQ(finalOf(withBytes(*c, "putFile /" + name + ".bin " + std::to_string(size) + " 644 0",
                                std::string(size, name[0]))),
              "OK file stored");
    EXPECT_EQ(c->reply("setWriter " + writer), "OK ");
    EXPECT_EQ(c->reply("burnSession --reserveWriterOffline"), "OK reserving and burning offline");
}

size_t at(const std::string& text, const std::string& what)
{
    size_t where = text.find(what);
    EXPECT_NE(where, std::string::npos) << what;
    return where;
}

bool eventually(const std::function<bool()>& done, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string signalName(const ::testing::TestParamInfo<int>& info)
{
    return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
}

}  // namespace

class OfflineRestart : public ::testing::TestWithParam<int> {};

TEST_P(OfflineRestart, WaitingJobsBurnInOrderAndTheWritingOneIsRecordedFailed)
{
    TempDir mailDir("dz-mail");
    std::string bin = fakeMail(mailDir);
    ServerInstance server;
    server.setEnv("PATH", bin + ":" + std::getenv("PATH"));
    server.setEnv("DORizuverReservationTick", "1");
    disctest::DiscWorld world(server);
    // Writer 2 writes the first job and hangs in it; writer 3 has no disc.
    ASSERT_EQ(world.run("autoload 1 CD-R 2"), 0);
    ASSERT_EQ(world.run("fault 1 hang 8"), 0);
    std::vector<std::string> lines = world.toolLines();
    for (const char* l : {"ejectOnReservation=off", "ejectOnDone=off", "waitForCD=10", "eMailOnError=ops@example.org",
                          "maxOpenSessions=8"})
        lines.emplace_back(l);
    startServer(server, lines);

    sendOffline(server, "first", "2", 3 * 1024 * 1024);
    ASSERT_TRUE(server.waitForLog("offline job 1 writing: bob-first", 20));
    for (const char* name : {"b", "c", "d"})
        sendOffline(server, name, "3", 1000);
    ASSERT_TRUE(server.waitForLog("offline job 4 waiting: bob-d", 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(jobFiles(server).size(), 4u);
    // The status page lists them, in their order.
    std::string json = httpGet(server.port(), "/status.json");
    size_t listed = json.find(
        "\"offlineJobs\": [{\"number\": 1, \"user\": \"bob\", \"project\": \"first\", "
        "\"state\": \"writing\"");
    EXPECT_NE(listed, std::string::npos) << json;
    EXPECT_LT(json.find("\"project\": \"c\", \"state\": \"waiting\""), json.find("\"project\": \"d\"")) << json;
    std::string page = httpGet(server.port(), "/status.html");
    EXPECT_NE(page.find("id=\"offlineJobs\""), std::string::npos);
    EXPECT_NE(page.find(">first<"), std::string::npos);

    server.signal(GetParam());
    EXPECT_GE(server.waitExit(10), 0);
    // Every job is still on file, also after an orderly stop.
    ASSERT_EQ(jobFiles(server).size(), 4u);
    EXPECT_NE(readFile(server.path("spool/DORizuver.jobs/0000000001.job")).find("state=writing"), std::string::npos);
    EXPECT_NE(readFile(server.path("spool/DORizuver.jobs/0000000002.job")).find("state=waiting"), std::string::npos);

    ASSERT_EQ(world.run("fault 1 clear"), 0);
    ASSERT_EQ(world.run("autoload 2 CD-R 3"), 0);
    server.start();
    ASSERT_TRUE(server.waitForLog("offline job 4 written", 60)) << server.output();
    std::string log = server.output();
    size_t b = at(log, "offline job 2 written"), c = at(log, "offline job 3 written"),
           d = at(log, "offline job 4 written");
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_EQ(log.find("offline job 1 queued again"), std::string::npos);
    // The three discs of writer 3, and no second try of the first job.
    EXPECT_NE(log.find("offline job 1 was writing when the server ended: failed"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return jobFiles(server).empty(); }, 10)) << jobFiles(server).size();
    // One record each: the failed first job (recorded once, also when the
    // stopping server cut its write short) and the three written ones.
    std::string sessions = readFile(server.path("log/sessions"));
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), '\n'), 4) << sessions;
    EXPECT_NE(sessions.find(" S the_server_ended_while_the_disc_was_written\n"), std::string::npos) << sessions;
    EXPECT_TRUE(
        eventually([&] { return readFile(mailDir.file("args")).find("CD-Writer-Error") != std::string::npos; }, 10))
        << readFile(mailDir.file("args"));
}

INSTANTIATE_TEST_SUITE_P(Signals, OfflineRestart, ::testing::Values(SIGKILL, SIGTERM), signalName);
