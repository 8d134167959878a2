// The greeting's reader: the same lines as reading the file each time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "base/TextFileCache.h"

namespace {

using Lines = TextFileCache::Lines;

// Turns a null result into a marker line, so that an unreadable file differs from an empty one,
// which gives no lines at all.
Lines linesOf(TextFileCache& cache, const std::string& path)
{
    auto lines = cache.lines(path.c_str());
    return lines ? *lines : Lines{"<unreadable>"};
}

// Sets access and modification time to a whole second, so a test decides whether two versions of a
// file share their time. A failed assertion here leaves only this helper, not the calling test.
void setModified(const std::string& path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(TextFileCache, LinesArePiecesCutAtTheirLineEnd)
{
    TempDir dir;
    TextFileCache cache;
    std::string path = dir.file("greeting");
    struct Case {
        std::string content;
        Lines lines;
    };
    std::string longLine(1500, 'x');
    // A CR ends the text of its line and what follows up to the LF is dropped. The 1500 characters
    // come back as two pieces, 1023 + 477.
    const Case cases[] = {
        {"", {}},
        {"one\ntwo\n", {"one", "two"}},
        {"no end", {"no end"}},
        {"dos\r\nline\r\n", {"dos", "line"}},
        {"cut\rhere\n", {"cut"}},
        {"\n\n", {"", ""}},
        {longLine + "\n", {std::string(1023, 'x'), std::string(477, 'x')}},
    };
    // One cache and one path serve all rows, so each row also checks that the previous content is
    // not returned.
    for (const Case& c : cases) {
        writeFile(path, c.content);
        EXPECT_EQ(linesOf(cache, path), c.lines) << c.content.substr(0, 20);
    }
    EXPECT_EQ(linesOf(cache, dir.file("missing")), Lines{"<unreadable>"});
}

// A cache that keeps every reading sees a change by the file's identity:
// its times, its size, its inode, its path.
TEST(TextFileCache, AKeptReadingGivesWayToEveryKindOfChange)
{
    TempDir dir;
    TextFileCache cache(-3600);
    std::string path = dir.file("greeting");
    writeFile(path, "aaa\n");
    setModified(path, 1000);
    EXPECT_EQ(linesOf(cache, path), Lines{"aaa"});

    writeFile(path, "bbb\n");  // same size, other time
    setModified(path, 2000);
    EXPECT_EQ(linesOf(cache, path), Lines{"bbb"});

    // The time stays at 2000 while the size goes from 4 to 5 bytes.
    writeFile(path, "cccc\n");  // other size
    setModified(path, 2000);
    EXPECT_EQ(linesOf(cache, path), Lines{"cccc"});

    // Size and time match the previous version, 5 bytes and 2000, so only the inode tells the two
    // files apart.
    std::string other = dir.file("greeting.new");  // replaced by another file
    writeFile(other, "dddd\n");
    setModified(other, 2000);
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(linesOf(cache, path), Lines{"dddd"});

    writeFile(other, "eeee\n");  // another path
    setModified(other, 2000);
    EXPECT_EQ(linesOf(cache, other), Lines{"eeee"});
    // Asking for another file in between must not leave its lines behind for this path.
    EXPECT_EQ(linesOf(cache, path), Lines{"dddd"});

    // A kept reading must not outlive its file.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(linesOf(cache, path), Lines{"<unreadable>"});
}

// The pages' files: bytes as the file holds them now, whatever changed
// since the last reading, and missing files fail.
TEST(FileBytesCache, AKeptReadingGivesWayToAChangeAndEachPathHasItsOwn)
{
    TempDir dir;
    FileBytesCache cache(-3600);
    auto bytesOf = [&](const std::string& path) {
        std::string out = "<";
        return cache.read(path.c_str(), out) ? out : std::string("<unreadable>");
    };
    std::string page = dir.file("page.html");
    std::string other = dir.file("other.html");
    writeFile(page, "one\r\ntwo");
    writeFile(other, "elsewhere");
    setModified(page, 1000);
    EXPECT_EQ(bytesOf(page), "<one\r\ntwo");
    EXPECT_EQ(bytesOf(other), "<elsewhere");
    EXPECT_EQ(bytesOf(page), "<one\r\ntwo");

    writeFile(page, "ONE\r\ntwo");  // same size, other time
    setModified(page, 2000);
    EXPECT_EQ(bytesOf(page), "<ONE\r\ntwo");
    ASSERT_EQ(::rename(other.c_str(), page.c_str()), 0);  // replaced by another file
    EXPECT_EQ(bytesOf(page), "<elsewhere");
    EXPECT_EQ(bytesOf(other), "<unreadable>");
    ASSERT_EQ(::unlink(page.c_str()), 0);
    EXPECT_EQ(bytesOf(page), "<unreadable>");
}

}  // namespace
