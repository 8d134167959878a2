// A tool run as the engine runs every tool: its lines, its result, and a
// silence that ends it with a typed time-out.
#include <chrono>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "burn/BurnFailures.h"
#include "burn/CdrecordRun.h"
#include "burn/ToolRun.h"
#include "burn/WriterStatus.h"

using namespace burntest;

namespace {

// Runs every tool as a shell script, and keeps what it was asked to start.
class ShellTools : public ToolFactory {
public:
    std::string script;
    std::vector<ToolCommand> started;

    std::unique_ptr<ToolProcess> start(ToolCommand command) override
    {
        started.push_back(command);
        command.args.insert(command.args.begin(), {String("-c"), String(script), String("tool")});
        command.program = "/bin/sh";
        return programs.start(command);
    }

private:
    ProcessToolFactory programs;
};

class ToolRunTest : public EngineFixture {
protected:
    ShellTools shell;
    EngineContext engine() { return EngineContext{config(), writerStatus(), queues, shell, burnControl()}; }
};

TEST_F(ToolRunTest, LinesGoToTheHandlerAndTheResultIsCollected)
{
    shell.script = "echo \"one $1\"; echo two >&2; exit 3";
    ToolRun run(engine(), client, "growisofs");
    run.arg("-Z");
    run.start();
    std::vector<std::string> lines;
    run.readLines(5, "growisofs timeout", [&](const char* line) { lines.push_back(line); });
    EXPECT_EQ((std::vector<std::string>{"one -Z", "two"}), lines);
    EXPECT_EQ(3, run.result());
    // The settings' program of the tool, its lines into the job's next run log.
    ASSERT_EQ(1u, shell.started.size());
    EXPECT_EQ("growisofs", shell.started[0].tool.str());
    EXPECT_EQ(config().getToolPath("growisofs").str(), shell.started[0].program.str());
    EXPECT_EQ(0, shell.started[0].logFile.indexOf(config().getActiveValue("logDir").c_str()));
}

TEST_F(ToolRunTest, ASilenceStopsTheToolWithATypedTimeout)
{
    shell.script = "echo started; exec sleep 30";
    ToolRun run(engine(), client, "dvd+rw-format");
    run.start();
    std::vector<std::string> lines;
    auto t0 = std::chrono::steady_clock::now();
    try {
        run.readLines(1, "run_DVDplusRW_format timeout", [&](const char* line) { lines.push_back(line); });
        FAIL() << "no time-out";
    } catch (const ToolTimeout& e) {
        EXPECT_EQ("run_DVDplusRW_format timeout", e.getMessage().str());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ((std::vector<std::string>{"started"}), lines);
    // Stopped, not left running: its result is there at once.
    EXPECT_EQ(1000 + SIGTERM, run.tool().waitWithin(0));
}

TEST_F(ToolRunTest, TheCallerJudgesEachSilence)
{
    // Quiet for a second twice, then a line, then the end.
    shell.script = "sleep 2.5; echo late; exit 0";
    ToolRun run(engine(), client, "cdrecord");
    run.start();
    int silences = 0;
    std::vector<std::string> lines;
    bool ended = run.readUntilQuiet([] { return 1; }, [&] { return ++silences < 10; },
                                    [&](const char* line) { lines.push_back(line); });
    EXPECT_TRUE(ended);
    EXPECT_GE(silences, 2);
    EXPECT_EQ((std::vector<std::string>{"late"}), lines);
    EXPECT_EQ(0, run.result());

    // A silence the caller does not accept ends the run.
    shell.script = "exec sleep 30";
    ToolRun stuck(engine(), client, "cdrecord");
    stuck.start();
    EXPECT_FALSE(stuck.readUntilQuiet([] { return 1; }, [] { return false; }, [](const char*) {}));
    EXPECT_GE(stuck.tool().waitWithin(0), 0);
}

TEST_F(ToolRunTest, TheToolThatFeedsTheInputIsReadBeside)
{
    // The feeder talks while the tool itself says nothing for a while.
    shell.script = "if [ \"$1\" = feeder ]; then echo a; echo b; exit 0; fi; sleep 1; echo done";
    ToolRun feeder(engine(), client, "mkisofs");
    feeder.arg("feeder");
    feeder.how().separateStderr = false;
    feeder.start();
    ToolRun run(engine(), client, "cdrecord");
    run.start();
    std::vector<std::string> beside, lines;
    run.readBeside(
        feeder.tool(), [&](const char* line) { beside.push_back(line); }, [] { return true; });
    run.readLines(5, "cdrecord timeout", [&](const char* line) { lines.push_back(line); });
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), beside);
    EXPECT_EQ((std::vector<std::string>{"done"}), lines);
}

// cdrecord through the factory: its lines parsed first, the reload prompt it
// leaves unfinished answered by the end of its input, or, when it keeps
// waiting, found at the read's time-out; a line after which the run cannot
// go on ends the read with its own failure.
TEST_F(ToolRunTest, CdrecordsPromptAndEndingsEndTheRead)
{
    auto failureOfRun = [&](const std::string& script, MediumInfo* info) {
        shell.script = script;
        CdrecordRun run(engine(), client, writer, info);
        run.start();
        // With a limit on the silence, as a write reads.
        return failureOf([&] { run.readUntilQuiet([] { return 5; }, nullptr, [](const char*) {}); });
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ("Hardware error. Try again!",
              failureOfRun("printf 'Re-load disk and hit <CR>'; read answer; sleep 20", nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ("Hardware error. Try again!",
              failureOfRun("printf 'Re-load disk and hit <CR>'; read answer || exit 255", nullptr));
    // The first argument is the writer's device.
    EXPECT_EQ("dev=/dev/sr1", shell.started.back().args.at(0).str());

    MediumInfo info;
    info.closed = 0;
    shell.script =
        "echo 'Blocks total: 359849 Blocks current: 200000 Blocks remaining: 11249'; "
        "echo 'Starting to write CD/DVD at speed  16.0 in real TAO mode for multi session.'; "
        "echo 'Last chance to quit, starting real write in    4 seconds.'; exec sleep 30";
    CdrecordRun countdown(engine(), client, writer, &info);
    countdown.start();
    EXPECT_THROW(countdown.readLines([](const char*) {}), RestartWithoutMulti);
    // Stopped before it could write.
    EXPECT_GE(countdown.tool().waitWithin(0), 0);
}

}  // namespace
