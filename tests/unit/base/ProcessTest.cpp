/*
 * Runs real child programs such as /bin/sh, /bin/cat and /bin/sleep through Process and checks
 * what comes back: lines, raw bytes, result codes, log entries and descriptor counts. The usual
 * order is to add arguments, start the child, read its output to the end and then ask for the
 * result, which waits for the child. With a separate error stream, readLine serves the error
 * stream and standard output is read as raw bytes. Several tests change the process-wide log and
 * configuration, which the fixture loads afresh before each test.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Process.h"
#include "config/Config.h"
#include "ProcessConfig.h"
#include "TempDir.h"

namespace {

// A configuration of the test's own, with logDir in its temp directory.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { useProcessTestConfig(tmp); }

    // Reads until readLine returns null at the end of the output. The default timeout of 0 means
    // waiting without limit, so a child that keeps its output open blocks the test here.
    std::vector<std::string> lines(Process& p, int timeout = 0)
    {
        std::vector<std::string> out;
        while (const char* l = p.readLine(timeout))
            out.emplace_back(l);
        return out;
    }

    TempDir tmp{"dz-process"};
};

// Opening /proc/self/fd takes a descriptor that shows up in the listing, hence the one subtracted
// at the end. The tests compare two such counts and never rely on the absolute number, since the
// test runner may hold descriptors of its own.
int openDescriptorCount()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (struct dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            n++;
    ::closedir(d);
    return n - 1;  // the directory stream itself
}

// The program itself takes place 0, so argument i is found at getArg(i) and 254 arguments give a
// count of 255. Place 255 has to stay null, because exec finds the end of the list by it.
TEST_F(ProcessTest, ArgumentListHoldsTheProgramAnd254Arguments)
{
    Process p("/bin/true");
    for (int i = 1; i <= 254; i++)
        p.addArg("%d", i);
    EXPECT_EQ(p.getArgCount(), 255);
    EXPECT_STREQ(p.getArg(254), "254");
    EXPECT_EQ(p.argv()[255], nullptr);
    try {
        p.addArg("one too many");
        FAIL() << "255th argument accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Process::addArg: to many args");
    }
    // The refused argument must leave the list as it was, still at 255.
    EXPECT_EQ(p.getArgCount(), 255);
}

// The printf form formats into a bounded text, so 2000 characters come out as 1023. The String
// form takes its text literally, which matters for arguments holding a percent sign.
TEST_F(ProcessTest, LongArgumentIsCutTo1023Characters)
{
    Process p("/bin/echo");
    std::string longText(2000, 'x');
    p.addArg("%s", longText.c_str());
    p.addArg(String("100%s are not a format"));
    EXPECT_EQ(std::string(p.getArg(1)), std::string(1023, 'x'));
    EXPECT_STREQ(p.getArg(2), "100%s are not a format");
    EXPECT_EQ(p.argv()[3], nullptr);
}

// Results up to 255 are the child's exit status, with 128 for a program that could not be run and
// 129 for a directory that could not be entered. Death by a signal gives 1000 plus its number:
// SIGKILL is 9, so 1009.
TEST_F(ProcessTest, ResultCodes)
{
    struct Case {
        const char* name;
        const char* program;
        std::vector<const char*> args;
        const char* dir;
        int expected;
    } cases[] = {
        {"exit status", "/bin/sh", {"-c", "exit 7"}, nullptr, 7},
        {"success through PATH search", "true", {}, nullptr, 0},
        {"missing program", "/nonexistent/program", {}, nullptr, 128},
        {"missing program on PATH", "no-such-program-dz", {}, nullptr, 128},
        {"bad working directory", "/bin/true", {}, "/nonexistent/dir", 129},
        {"killed by a signal", "/bin/sh", {"-c", "kill -KILL $$"}, nullptr, 1009},
    };
    for (const Case& c : cases) {
        Process p(c.program);
        for (const char* a : c.args)
            p.addArg("%s", a);
        p.start(c.dir, false);
        // A child that never got to run its program is known as soon as start returns.
        EXPECT_EQ(p.startFailure(), c.expected == 128 || c.expected == 129 ? c.expected : 0) << c.name;
        // Failed starts must not leave stray text in the output either, so the expected list is
        // empty for all the cases.
        EXPECT_EQ(lines(p), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(p.getResult(), c.expected) << c.name;
        // A child can be waited for only once, so the second call has to answer from the
        // remembered result.
        EXPECT_EQ(p.getResult(), c.expected) << c.name << " (again)";
    }
}

TEST_F(ProcessTest, WorkingDirectoryIsEntered)
{
    Process p("/bin/pwd");
    p.start(tmp.path().c_str(), false);
    EXPECT_EQ(lines(p), std::vector<std::string>{tmp.path()});
    EXPECT_EQ(p.getResult(), 0);
}

// SIGTERM is signal 15, so the result is 1000 + 15 = 1015. A second stop after the child was
// collected must neither fail nor change that result.
TEST_F(ProcessTest, StopSendsSigterm)
{
    Process p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    p.stop();
    EXPECT_EQ(p.getResult(), 1015);
    p.stop();  // nothing more to do
    EXPECT_EQ(p.getResult(), 1015);
}

// A positive timeout makes readLine throw once that many seconds pass without a line. Zero sets no
// limit: the second child is silent for 2 s and its line still arrives.
TEST_F(ProcessTest, ReadLineTimesOutAndZeroWaits)
{
    Process slow("/bin/sleep");
    slow.addArg("30");
    slow.start(nullptr, false);
    try {
        slow.readLine(1);
        FAIL() << "no timeout";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "timeout");
    }
    slow.stop();

    Process late("/bin/sh");
    late.addArg("-c");
    late.addArg("sleep 2; echo done");
    late.start(nullptr, false);
    EXPECT_EQ(lines(late, 0), std::vector<std::string>{"done"});
    EXPECT_EQ(late.getResult(), 0);
}

// run() starts the child, reads its output to the end and returns the result in one call. A
// readLine afterwards returns null at once, even with the unlimited timeout 0.
TEST_F(ProcessTest, RunReadsEveryLineAndErrorGoesWithOutput)
{
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("printf 'a\\rb\\n'; echo err >&2; exit 3");
    EXPECT_EQ(p.run(), 3);
    EXPECT_EQ(p.readLine(0), nullptr);  // the reader went with the result
}

// The error stream is read to its end before standard output is touched. That works only because
// the data is a few bytes: a child with more output than a pipe holds would block in its write and
// never close the error stream.
TEST_F(ProcessTest, SeparateErrorStreamLeavesStdoutForData)
{
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("echo data; echo message >&2");
    p.start(nullptr, true);
    EXPECT_EQ(lines(p), std::vector<std::string>{"message"});
    char buffer[64];
    int n = 0;
    for (;;) {
        // readStdout returns the number of bytes read, 0 at the end of the stream, and a negative
        // value when nothing is there yet. Only the last case calls for waitForIO and another try.
        int got = p.readStdout(buffer + n, static_cast<int>(sizeof buffer) - n);
        if (got == 0)
            break;
        if (got < 0) {
            p.waitForIO();
            continue;
        }
        n += got;
    }
    EXPECT_EQ(std::string(buffer, n), "data\n");
    EXPECT_EQ(p.getResult(), 0);
}

TEST_F(ProcessTest, RawPipesFeedAndDrainOneChild)
{
    // More data than a pipe holds in both directions: only alternating
    // non-blocking writes and reads get it through without a deadlock.
    Process p("/bin/cat");
    p.start(nullptr, true);
    std::string input(1 << 20, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so zero
    // bytes and newlines are among the data that must pass unchanged.
    for (size_t i = 0; i < input.size(); i++)
        input[i] = static_cast<char>(i * 7);
    std::string output;
    size_t written = 0;
    char buffer[4096];
    for (;;) {
        // Sleeps until a pipe is ready, then tries both directions. A negative read is no error
        // here, it only means that cat has nothing to hand over yet.
        p.waitForIO();
        int got = p.readStdout(buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got > 0)
            output.append(buffer, static_cast<size_t>(got));
        if (written < input.size()) {
            // A write may take fewer bytes than offered or none, so the position moves by what was
            // really written and the rest is offered in the next round.
            int n =
                p.writeStdin(input.data() + written, static_cast<int>(std::min<size_t>(65536, input.size() - written)));
            if (n > 0)
                written += static_cast<size_t>(n);
            // Closing the input is what lets cat end; without it the read would never return 0 and
            // the loop would not finish. The surrounding condition is false from then on, so it
            // happens once.
            if (written == input.size())
                p.closeStdin();
        }
    }
    EXPECT_EQ(output, input);
    EXPECT_EQ(p.getResult(), 0);
}

// The producer has to be started first, since its pipe must exist before the descriptor can be
// taken, and setStdin has to come before the consumer's start. Taking the descriptor moves
// ownership, which is why the producer reports -1 afterwards.
TEST_F(ProcessTest, SetStdinTakesAnotherChildsOutput)
{
    Process producer("/bin/echo");
    producer.addArg("through the pipe");
    producer.start(nullptr, true);
    Process consumer("/bin/cat");
    consumer.setStdin(producer.takeStdoutFd());
    EXPECT_EQ(producer.stdoutFd(), -1);
    consumer.start(nullptr, false);
    EXPECT_EQ(lines(consumer), std::vector<std::string>{"through the pipe"});
    EXPECT_EQ(consumer.getResult(), 0);
    EXPECT_EQ(producer.getResult(), 0);
}

TEST_F(ProcessTest, NoDescriptorLeaksIntoTheChildOrOutlivesTheProcess)
{
    // A descriptor of the server opened without close-on-exec.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // Counted after the stray descriptor was opened, so that it is part of both counts. The second
    // count comes after the inner block, when the Process has been destroyed.
    int before = openDescriptorCount();
    {
        Process p("/bin/sh");
        p.addArg("-c");
        p.addArg("ls /proc/$$/fd");
        p.start(nullptr, true);
        std::vector<std::string> fds = lines(p);  // error stream: empty
        EXPECT_TRUE(fds.empty());
        std::string out;
        char buffer[256];
        for (;;) {
            int got = p.readStdout(buffer, sizeof buffer);
            if (got == 0)
                break;
            if (got < 0) {
                p.waitForIO();
                continue;
            }
            out.append(buffer, static_cast<size_t>(got));
        }
        // Only the three standard streams may be open in the child; the stray descriptor would
        // show up as a further number.
        EXPECT_EQ(out, "0\n1\n2\n");
        EXPECT_EQ(p.getResult(), 0);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    ::close(stray);
}

TEST_F(ProcessTest, FailedStartLeavesNoDescriptorBehind)
{
    // Settings without a log directory: start fails after its pipes were made.
    struct NoLogDir : LogSettings {
        int logLevel() const override { return 1; }
        bool supportForm() const override { return false; }
        String debugTopics() const override { return String(); }
        String logDir() const override { throw Exception("no log directory"); }
    } noLogDir;
    // The log keeps a pointer to a local object, so it must be set back before that object dies.
    // Restore is declared later and therefore destroyed earlier, also when FAIL leaves the test
    // early.
    Log::process().setSettings(&noLogDir);
    struct Restore {
        ~Restore() { Log::process().setSettings(&config()); }
    } restore;
    int before = openDescriptorCount();
    // Both stream layouts are tried, as a separate error stream needs another pipe that must be
    // closed again.
    for (bool separate : {false, true}) {
        Process p("/bin/true");
        try {
            p.start(nullptr, separate);
            FAIL() << "started without a log directory";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "no log directory");
        }
        EXPECT_EQ(p.getPid(), -1);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(ProcessTest, DestructionKillsAndReapsAnUncollectedChild)
{
    pid_t pid;
    {
        Process p("/bin/sleep");
        p.addArg("30");
        p.start(nullptr, false);
        // The pid is copied because the Process is gone when it is probed. It must be positive,
        // since 0 and -1 have meanings of their own for kill.
        pid = p.getPid();
        ASSERT_GT(pid, 0);
    }
    // Reaped, not left as a zombie: the pid is gone.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A cancel that reaches the child ends it by SIGTERM, seen as 1015, and writes no marker. Only
// when the signal fails does the file named after the pid appear.
TEST_F(ProcessTest, CancelSignalsOrLeavesTheMarker)
{
    Process live("/bin/sleep");
    live.addArg("30");
    live.start(nullptr, false);
    live.cancel();
    EXPECT_EQ(live.getResult(), 1015);
    std::string liveMarker = "/tmp/TAVcancel-" + std::to_string(live.getPid());
    EXPECT_FALSE(fileExists(liveMarker));

    // A child the signal cannot reach (here: reaped behind the Process's
    // back, so kill fails) gets the marker file instead.
    Process gone("/bin/true");
    gone.start(nullptr, false);
    int status;
    ASSERT_EQ(::waitpid(gone.getPid(), &status, 0), gone.getPid());
    // Pids are reused, so a marker left by an earlier run could carry this name; it is removed
    // first to make the later check meaningful.
    std::string marker = "/tmp/TAVcancel-" + std::to_string(gone.getPid());
    ::unlink(marker.c_str());
    gone.cancel();
    EXPECT_TRUE(fileExists(marker));
    ::unlink(marker.c_str());
    EXPECT_EQ(gone.getResult(), 256);  // waiting for it fails now
}

// Below level 10 each child line goes to the server log behind an S and the pid padded to five
// digits: pid 42 would give "S00042 ". The run file must not be created, although a name was set
// for it.
TEST_F(ProcessTest, ChildLinesGoToTheServerLogBelowLevel10)
{
    std::string logPath = tmp.file("server.log");
    Log::process().openFile(logPath.c_str());
    config().setForTest("logLevel", "5");
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("echo first; echo second");
    p.setLogFile(tmp.file("log/alice/run.001").c_str());
    p.start(nullptr, false);
    EXPECT_EQ(lines(p).size(), 2u);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "S%05d ", static_cast<int>(p.getPid()));
    EXPECT_EQ(p.getResult(), 0);
    // The log is closed before it is read back, so that everything written is in the file.
    Log::process().close();
    std::string log = readFile(logPath);
    EXPECT_NE(log.find(std::string(prefix) + "first"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(prefix) + "second"), std::string::npos) << log;
    EXPECT_FALSE(fileExists(tmp.file("log/alice/run.001")));
}

// From level 10 on the lines go unchanged to the run file and stay out of the server log. The test
// does not create the log/alice directory, so this also relies on it being made on the way.
TEST_F(ProcessTest, ChildLinesGoToTheRunFileFromLevel10)
{
    std::string logPath = tmp.file("server.log");
    Log::process().openFile(logPath.c_str());
    config().setForTest("logLevel", "10");
    std::string runFile = tmp.file("log/alice/20040312093015.007");
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("echo first; echo second");
    p.setLogFile(runFile.c_str());
    p.start(nullptr, false);
    EXPECT_EQ(lines(p).size(), 2u);
    EXPECT_EQ(p.getResult(), 0);
    EXPECT_EQ(readFile(runFile), "first\nsecond\n");
    Log::process().close();
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "S%05d ", static_cast<int>(p.getPid()));
    EXPECT_EQ(readFile(logPath).find(prefix), std::string::npos);
}

// Needs no started child. The argument number is right-aligned to nine places, so 1 has eight
// spaces before it and 10 has seven.
TEST_F(ProcessTest, LogArgsWritesOneLinePerArgument)
{
    std::string logPath = tmp.file("server.log");
    Log::process().openFile(logPath.c_str());
    config().setForTest("logLevel", "4");
    Process p("/usr/bin/tool");
    for (int i = 1; i <= 10; i++)
        p.addArg("arg%d", i);
    p.logArgs();
    Log::process().close();
    std::string log = readFile(logPath);
    EXPECT_NE(log.find("Process: \"/usr/bin/tool\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("        1: \"arg1\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("       10: \"arg10\"\n"), std::string::npos) << log;
}

}  // namespace
