/*
 * Checks that the client takes numbers, track reports and lines from the server only when they are
 * well formed and within bounds, and that it refuses everything else by returning false or, for an
 * endless line, by throwing.
 */
#include <gtest/gtest.h>

#include "Connection.h"
#include "Numbers.h"

TEST(ClientNumbers, WholeAndFractionalNumbersFromTheServerAreReadDefensively)
{
    struct Case {
        const char* text;
        bool whole;     // parseWhole(0..1000)
        bool fraction;  // parseFraction(0..100)
    };
    // The whole text must be a number, without a leading blank or a tail. "101" fits 0..1000 but
    // not 0..100; "-9223372036854775808" fits an int64_t but lies below 0, while the twenty nines
    // do not fit at all.
    const Case cases[] = {
        {"37", true, true},
        {"37.5", false, true},
        {"100", true, true},
        {"101", true, false},
        {"-5", false, false},
        {"inf", false, false},
        {"nan", false, false},
        {"1e308", false, false},
        {"", false, false},
        {"12x", false, false},
        {" 12", false, false},
        {"-9223372036854775808", false, false},
        {"99999999999999999999", false, false},
        {"1.2.3", false, false},
    };
    for (const Case& c : cases) {
        int64_t w = -1;
        double f = -1;
        EXPECT_EQ(parseWhole(c.text, 0, 1000, w), c.whole) << c.text;
        EXPECT_EQ(parseFraction(c.text, 0, 100, f), c.fraction) << c.text;
    }
    int64_t done = 0, total = 0;
    EXPECT_TRUE(parseTrackMegabytes("Track 01:   5 of  10 MB written.", done, total));
    EXPECT_EQ(done, 5);
    EXPECT_EQ(total, 10);
    EXPECT_FALSE(parseTrackMegabytes("Track 01: -5 of 10", done, total));
    EXPECT_FALSE(parseTrackMegabytes("Track 01: 5 of 99999999999999999999", done, total));
}

TEST(ClientNumbers, ALineWithoutEndIsRefusedOnceItOutgrowsTheBound)
{
    LineBuffer b;
    std::string line;
    // 15 is the full length: 7 for "OK done", 2 for the line end, 6 for "HINT x". Those last 6
    // have no line end and stay in the buffer.
    b.append("OK done\r\nHINT x", 15);
    EXPECT_TRUE(b.takeLine(line));
    EXPECT_EQ(line, "OK done");
    EXPECT_FALSE(b.takeLine(line));
    // Together with the 6 characters left over, the unfinished line is now longer than maxLine.
    std::string big(LineBuffer::maxLine, 'x');
    b.append(big.data(), big.size());
    EXPECT_THROW(b.takeLine(line), ServerMisbehaved);
}
