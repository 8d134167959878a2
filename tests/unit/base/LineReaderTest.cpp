#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "ReaderLines.h"
#include "base/LineReader.h"

namespace {

std::vector<std::string> linesOf(const std::string& bytes) { return readerLinesOf(bytes); }

using Lines = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string bytes;
    Lines expected;
};

TEST(LineReader, SplitsAtCrLfAndBackspaces)
{
    // A backspace ends the current line, and the text before it is carried into the next one, less
    // one character per backspace: "abc", a backspace and "d" give "abc", then "ab" plus "d".
    const SplitCase cases[] = {
        {"cr lf and lf lf end one line each", std::string("a\r\nb\n\nc"), {"a", "b", "c"}},
        {"two crs give an empty line", std::string("a\r\rb"), {"a", "", "b"}},
        {"backspaces erase the carried text", std::string("12%\b\b\b13%\n"), {"12%", "13%"}},
        {"a short run keeps the rest of the text", std::string("abc\bd\n"), {"abc", "abd"}},
        {"more backspaces than text stop at empty", std::string("ab\b\b\b\bx\n"), {"ab", "x"}},
        {"lf cr is two terminators", std::string("a\n\rb\n"), {"a", "", "b"}},
        {"end of file ends the last line", std::string("x\ny"), {"x", "y"}},
        {"nothing at all gives no line", std::string(), {}},
        {"a lone lf gives one empty line", std::string("\n"), {""}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(linesOf(c.bytes), c.expected) << c.name;
}

TEST(LineReader, LongStretchArrivesInPiecesOf4096)
{
    std::string bytes(4096 + 100, 'x');
    bytes += "\n";
    Lines lines = linesOf(bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 4096u);
    EXPECT_EQ(lines[1].size(), 100u);
}

TEST(LineReader, CarriedTextNeverOverflowsTheLine)
{
    // 3000 characters carried over after a backspace, then a 4096-byte
    // stretch: every byte arrives, no line is longer than 4096.
    std::string bytes(3001, 'a');
    // One backspace ends the line of 3001 and drops its last character, so 3000 are carried over.
    bytes += '\b';
    bytes += std::string(5000, 'b');
    Lines lines = linesOf(bytes);
    size_t total = 0;
    for (const auto& l : lines) {
        EXPECT_LE(l.size(), 4096u);
        total += l.size();
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(3001, 'a'));
    // The second line starts with the 3000 carried characters.
    EXPECT_EQ(lines[1].substr(0, 3000), std::string(3000, 'a'));
    // The carried 3000 count twice, once in the first line and again in the second: 11001 in all.
    EXPECT_EQ(total, 3001u + 3000u + 5000u);
}

TEST(LineReader, TimeoutWhenNothingArrives)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    LineReader reader(p[0]);
    try {
        reader.readLine(1);
        FAIL() << "no timeout";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "timeout");
    }
    // Data that arrives within the time-out is delivered.
    ASSERT_EQ(::write(p[1], "late\n", 5), 5);
    const char* line = reader.readLine(1);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "late");
    ::close(p[1]);
    EXPECT_EQ(reader.readLine(1), nullptr);
    ::close(p[0]);
}

TEST(LineReader, BufferedLineIsReportedWithoutReading)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    LineReader reader(p[0]);
    EXPECT_FALSE(reader.hasBufferedLine());
    ASSERT_EQ(::write(p[1], "one\ntwo", 7), 7);
    EXPECT_STREQ(reader.readLine(0), "one");
    EXPECT_FALSE(reader.hasBufferedLine());  // "two" has no terminator yet
    ASSERT_EQ(::write(p[1], "\n", 1), 1);
    ::close(p[1]);
    // The text and its line feed came in separate writes, yet they make one line.
    EXPECT_STREQ(reader.readLine(0), "two");
    EXPECT_EQ(reader.readLine(0), nullptr);
    ::close(p[0]);
}

}  // namespace
