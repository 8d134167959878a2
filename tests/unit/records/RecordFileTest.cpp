// Whole-line appends from many threads, and files left by a crash.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "records/RecordFile.h"

namespace {

TEST(RecordFile, ConcurrentAppendsLeaveWholeLines)
{
    TempDir dir;
    RecordFile file("connects");
    constexpr int threads = 20, perThread = 200;
    // Long lines, so that a write that is not whole would show.
    std::string padding(300, 'x');
    std::vector<std::thread> workers;
    // t is captured by value because the loop changes it while earlier workers still run. The rest
    // is captured by reference, which holds because the workers are joined before those locals go
    // out of scope.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                file.append(
                    dir.path().c_str(),
                    String("t").append(t).append(" i").append(i).append(" ").append(padding.c_str()).append("\n"));
        });
    for (auto& w : workers)
        w.join();
    std::istringstream in(readFile(dir.file("connects")));
    // Two checks, because the total alone can deceive: one line lost and another doubled still
    // make 4000, but the set then holds only 3999.
    std::set<std::string> seen;
    std::regex shape("t[0-9]+ i[0-9]+ x{300}");
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        EXPECT_TRUE(std::regex_match(line, shape)) << line.substr(0, 60);
        // Drops the padding and keeps the unique part, so "t3 i17 xxx..." goes in as "t3 i17".
        seen.insert(line.substr(0, line.rfind(' ')));
    }
    EXPECT_EQ(lines, threads * perThread);
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
}

TEST(RecordFile, ALineCutByACrashIsNotContinued)
{
    TempDir dir;
    // The file ends without a line end, as after a write that was cut off. append has to end that
    // fragment first, so one call adds two line ends and the fragment stays a line of its own.
    writeFile(dir.file("sessions"), "complete line\nhalf a li");
    RecordFile file("sessions");
    EXPECT_TRUE(file.append(dir.path().c_str(), "next line\n"));
    EXPECT_EQ(readFile(dir.file("sessions")), "complete line\nhalf a li\nnext line\n");
}

TEST(RecordFile, CreatesAMissingFileButNotAMissingDirectory)
{
    TempDir dir;
    RecordFile file("CDinfos");
    EXPECT_TRUE(file.append(dir.path().c_str(), "one\n"));
    EXPECT_TRUE(file.append(dir.path().c_str(), "two\n"));
    EXPECT_EQ(readFile(dir.file("CDinfos")), "one\ntwo\n");
    EXPECT_FALSE(file.append(dir.file("missing").c_str(), "three\n"));
    EXPECT_FALSE(fileExists(dir.file("missing")));
}

// The descriptor is kept from line to line; whatever happens to the file in
// between, each line lands in the file the path names at that moment.
TEST(RecordFile, EachLineGoesToTheFileThePathNamesThen)
{
    TempDir dir, other;
    RecordFile file("connects");
    std::string path = dir.file("connects");
    ASSERT_TRUE(file.append(dir.path().c_str(), "one\n"));

    // A rename keeps the inode, so a descriptor opened before it still leads to connects.old.
    // Without a check against the path, "two" would be added there.
    ASSERT_EQ(::rename(path.c_str(), dir.file("connects.old").c_str()), 0);  // rotated away
    ASSERT_TRUE(file.append(dir.path().c_str(), "two\n"));
    EXPECT_EQ(readFile(dir.file("connects.old")), "one\n");
    EXPECT_EQ(readFile(path), "two\n");

    // An unlinked file lives on while a descriptor is open, so a write to it would succeed and the
    // line would be lost.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(file.append(dir.path().c_str(), "three\n"));
    EXPECT_EQ(readFile(path), "three\n");

    writeFile(path, "replaced\n");  // same name, possibly the same inode: truncated and rewritten
    ASSERT_TRUE(file.append(dir.path().c_str(), "four\n"));
    EXPECT_EQ(readFile(path), "replaced\nfour\n");

    ASSERT_TRUE(file.append(other.path().c_str(), "elsewhere\n"));  // a reload named another directory
    ASSERT_TRUE(file.append(dir.path().c_str(), "back\n"));
    EXPECT_EQ(readFile(other.file("connects")), "elsewhere\n");
    EXPECT_EQ(readFile(path), "replaced\nfour\nback\n");
}

TEST(RecordFile, AHalfLineAnotherWriterLeftBetweenTwoLinesIsNotContinued)
{
    TempDir dir;
    RecordFile file("sessions");
    ASSERT_TRUE(file.append(dir.path().c_str(), "ours\n"));
    {
        // fclose flushes the stream, so the fragment is in the file before the next append. This
        // object's own last line was whole, so only the file itself can show that a line end is
        // due.
        std::FILE* f = std::fopen(dir.file("sessions").c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fputs("theirs, cut", f);
        std::fclose(f);
    }
    ASSERT_TRUE(file.append(dir.path().c_str(), "ours again\n"));
    EXPECT_EQ(readFile(dir.file("sessions")), "ours\ntheirs, cut\nours again\n");
}

TEST(RecordFile, ThenRunsUnderTheLockOnlyWhenTheLineWasWritten)
{
    TempDir dir;
    RecordFile file("sessions");
    int calls = 0;
    EXPECT_TRUE(file.append(dir.path().c_str(), "a\n", [&] { ++calls; }));
    // The failed append must leave its callback uncalled; a call on both paths would make the
    // count 2.
    EXPECT_FALSE(file.append(dir.file("missing").c_str(), "b\n", [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
}

}  // namespace
