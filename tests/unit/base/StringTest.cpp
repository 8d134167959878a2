/*
 * Checks the text types String and StringBuffer, the path helpers and the message limits of
 * Exception, mostly by comparing results with literal texts. Errors are expected as exceptions
 * whose exact wording is part of the check. The diagnostics of the text types go through one
 * process-wide log pointer, which a helper points at a temporary file and clears again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include "TempDir.h"
#include "TestSettings.h"
#include "base/Exception.h"
#include "base/String.h"

namespace {

// Routes the text types' diagnostics into a log file of the test's own.
struct DiagnosticCapture {
    TempDir dir;
    TestSettings settings;
    Log log;
    DiagnosticCapture()
    {
        settings.level = 5;
        log.setSettings(&settings);
        log.openFile(dir.file("log").c_str());
        // Set last, when the log is open and ready to take messages. The pointer is global, so two
        // captures must not be alive at the same time.
        String::setDiagnosticLog(&log);
    }
    // Runs before the members are destroyed, so no later diagnostic can reach a log that no longer
    // exists.
    ~DiagnosticCapture() { String::setDiagnosticLog(nullptr); }
    std::string text() { return readFile(dir.file("log")); }
    int count(const std::string& needle)
    {
        std::string t = text();
        int n = 0;
        for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1))
            ++n;
        return n;
    }
};

TEST(String, AppendsChainAndNullAppendsMarker)
{
    String s("a");
    const char* none = nullptr;
    // The null is passed as a typed pointer, which picks the text overload and appends the marker.
    // The literal 0 at the end matches int exactly and appends a digit instead.
    s.append(none).append(-42).append('x').append(String("!")).append(0);
    EXPECT_STREQ(s.c_str(), "a<null>-42x!0");
    EXPECT_STREQ(String(none).c_str(), "<null>");
}

TEST(String, SearchAndSubstring)
{
    String path("/a/b");
    EXPECT_EQ(path.lastIndexOf("/"), 2);
    String slashes("a/b/c");
    EXPECT_EQ(slashes.lastIndexOf("/"), 3);
    EXPECT_EQ(slashes.indexOf("x"), -1);
    // The search includes its start position: the slashes are at 1 and 3, so starting from 2 finds
    // 3.
    EXPECT_EQ(slashes.indexOf("/", 2), 3);
    EXPECT_TRUE(String("abc").substring(2, 2).isEmpty());
    EXPECT_STREQ(String("abc").substring(1).c_str(), "bc");
    EXPECT_TRUE(String("Hello").equalsIgnoreCase("hELLO"));
    EXPECT_FALSE(String("Hello").equalsIgnoreCase("hELL"));
    EXPECT_LT(String("abc").compareTo("abd"), 0);
}

TEST(String, RangeErrorsCarryTheirTexts)
{
    // Covers an end past the length, a begin after the end, an index equal to the length, a
    // negative index and a write out of range. The texts name StringBuffer although the calls are
    // made on String.
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[] { String("abc").substring(2, 4); }, "StringBuffer::substring: beginIndex = 2, endIndex = 4, len = 3"},
        {[] { String("abc").substring(3, 2); }, "StringBuffer::substring: beginIndex = 3, endIndex = 2, len = 3"},
        {[] { String("abc").charAt(3); }, "StringBuffer::charAt: index = 3, len = 3"},
        {[] { String("abc").charAt(-1); }, "StringBuffer::charAt: index = -1, len = 3"},
        {[] { String("ab").setCharAt(5, 'x'); }, "StringBuffer::setCharAt: index = 5, len = 2"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(StringBuffer, LeakReportEveryHundredMoreAlive)
{
    DiagnosticCapture capture;
    // Keeps the buffers alive, since the report depends on how many exist at once and not on how
    // many were ever made.
    std::vector<std::unique_ptr<StringBuffer>> held;
    // Grow until the next report, then exactly 100 more buffers bring the one after.
    int before = capture.count("StringBuffer: no = ");
    // Other live buffers count too, so the starting number is unknown. Growing until a report
    // appears finds the boundary; from there 99 more must stay silent and the 100th must report.
    while (capture.count("StringBuffer: no = ") == before)
        held.push_back(std::make_unique<StringBuffer>(4, 4));
    int first = capture.count("StringBuffer: no = ");
    for (int i = 0; i < 99; ++i)
        held.push_back(std::make_unique<StringBuffer>(4, 4));
    EXPECT_EQ(capture.count("StringBuffer: no = "), first);
    held.push_back(std::make_unique<StringBuffer>(4, 4));
    EXPECT_EQ(capture.count("StringBuffer: no = "), first + 1);
    EXPECT_NE(capture.text().find(" existing = "), std::string::npos);
}

TEST(StringBuffer, GrowsByIncrementAndEditsInPlace)
{
    StringBuffer b(4, 10);
    b.insert(0, "hello");
    // Five characters do not fit into 4, so the capacity grows by one increment: 4 + 10 = 14.
    EXPECT_EQ(b.getCapacity(), 14);
    b.insert(0, 12);
    // The value lies outside the 32-bit range, so a narrowing on the way would show in the text.
    b.insert(b.length(), static_cast<int64_t>(-9000000000LL));
    EXPECT_STREQ(b.data(), "12hello-9000000000");
    // The end of the range is exclusive: deleting 0 to 2 removes just the "12".
    b.deleteRange(0, 2);
    EXPECT_STREQ(b.data(), "hello-9000000000");
    EXPECT_TRUE(b.startsWith("hell"));
    EXPECT_TRUE(b.endsWith("000"));
    EXPECT_STREQ(b.substring(1, 3).data(), "el");
}

// Stripping never turns the root into an empty path. Joining adds its slash without looking at the
// end of the directory, which gives the double slash, and an empty name adds nothing.
TEST(String, PathHelpers)
{
    EXPECT_STREQ(stripTrailingSlashes("/var/log//").c_str(), "/var/log");
    EXPECT_STREQ(stripTrailingSlashes("///").c_str(), "/");
    EXPECT_STREQ(joinPath("/etc/x/", "config").c_str(), "/etc/x//config");
    EXPECT_STREQ(joinPath("/etc/x", "").c_str(), "/etc/x");
}

// The formatted form cuts 5000 characters to 4095, while a String is taken as it is, so its "%d"
// is not treated as a format.
TEST(Exception, PrintfFormKeeps4095Characters)
{
    std::string big(5000, 'x');
    Exception e("%s", big.c_str());
    EXPECT_EQ(e.getMessage().length(), 4095);
    Exception literal(String("100%d sure"));
    EXPECT_STREQ(literal.what(), "100%d sure");
}

// Texts are cut to one less than the bound, whatever their length, and
// never longer than what was formatted.
TEST(String, FormatCutsToTheBoundAtEveryLength)
{
    struct Case {
        size_t bound;
        size_t length;
    };
    // The pairs cover the bounds 0 and 1, texts just below, at and above their bound, and lengths
    // on both sides of 512.
    const Case cases[] = {{0, 5},      {1, 5},      {6, 5},       {5, 5},       {100, 0},      {8192, 40},
                          {8192, 511}, {8192, 512}, {8192, 513},  {8192, 5000}, {8192, 9000},  {512, 600},
                          {513, 600},  {511, 511},  {1024, 1023}, {1024, 1024}, {1024, 100000}};
    for (const Case& c : cases) {
        std::string text(c.length, 'a');
        // Every seventh character becomes a changing digit, so shifted or repeated pieces of the
        // text are noticed as well as a wrong length.
        for (size_t i = 0; i < c.length; i += 7)
            text[i] = static_cast<char>('0' + i % 10);
        String formatted = String::format(c.bound, "%s", text.c_str());
        // A bound of 6 keeps all 5 characters, a bound of 5 keeps 4. Zero is handled apart because
        // 0 - 1 would wrap around to a huge unsigned number.
        size_t expected = std::min(c.length, c.bound > 0 ? c.bound - 1 : 0);
        EXPECT_EQ(formatted.str(), text.substr(0, expected)) << "bound " << c.bound << ", length " << c.length;
    }
    EXPECT_EQ(String::format(64, "%d-%s-%c", 42, "x", 'y').str(), "42-x-y");
}

}  // namespace
