// A reload rebuilds the writer table, so the writers' status starts again
// with it; a reload that waits for the last connection does not touch it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "TempDir.h"
#include "base/ConnectionRegistry.h"
#include "base/Wiring.h"
#include "config/Config.h"
#include "scheduling/Scheduling.h"

namespace {

// Only resetWriters records anything; the other methods give fixed answers, so resets is a plain
// count of how often a reload reached the writers.
struct CountingWriters : WriterActivity {
    int resets = 0;
    int writerOfThread(int) override { return -1; }
    bool writerBufferLow() override { return false; }
    void reportWriterStates(ClientChannel&) override {}
    bool filterCancel(ClientChannel&, bool) override { return false; }
    void resetWriters() override { ++resets; }
};

}  // namespace

TEST(SchedulingReload, ResetsTheWritersStatusOnlyWhenItRuns)
{
    TempDir dir("dz-reload");
    for (const char* d : {"etc", "sim", "spool", "log", "projects"})
        ::mkdir(dir.file(d).c_str(), 0755);
    ::setenv("DORizuverSimulation", dir.file("sim").c_str(), 1);
    // The shell inherits the environment, so DORizuverSimulation has to be set before drivesim
    // runs.
    ASSERT_EQ(runShell(std::string(DZ_BIN_DIR) + "/drivesim init --timescale 0 >/dev/null"), 0);
    std::string bin = DZ_BIN_DIR;
    std::string text = "spoolDir=" + dir.file("spool") + "\nlogDir=" + dir.file("log") +
                       "\nprojectsDir=" + dir.file("projects") + "\nsimulation=on\ncdrecordSimulationPath=" + bin +
                       "/cdrecord-dummy\n";
    Config::loadForTest(String(dir.file("etc").c_str()), String(text.c_str()));

    CountingWriters writers;
    Wiring parts;
    parts.writers = &writers;
    installWiring(parts);
    ConnectionRegistry& registry = connectionRegistry();
    {
        // The guard has a block of its own so that the lock is free again when requestReload is
        // called; one thread must not lock a std::mutex twice.
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.openConnections = 1;
    }
    requestReload();  // only marked: a client is connected
    EXPECT_EQ(writers.resets, 0);
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        EXPECT_TRUE(registry.reloadPending);
        // A plain assignment, which starts nothing by itself: the pending reload runs with the
        // second requestReload.
        registry.openConnections = 0;
    }
    requestReload();
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        EXPECT_FALSE(registry.reloadPending);
    }
    EXPECT_EQ(writers.resets, 1);
    // writers is a local object, so the wiring that points to it is replaced before the test
    // returns.
    installWiring(Wiring());
    ::unsetenv("DORizuverSimulation");
}
