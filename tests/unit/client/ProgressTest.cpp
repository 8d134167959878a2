// What orvanta prints in plain mode for the server's writer reports.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Progress.h"

namespace {

// The plain lines Progress writes for these server lines.
std::string plainOutput(std::initializer_list<const char*> lines)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    {
        Progress progress(Progress::Mode::plain, out);
        for (const char* line : lines)
            progress.serverLine(line);
    }
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(ProgressPlain, AWriterReportGetsALineWhenItsStateChangesNotItsClock)
{
    std::string out = plainOutput({
        "199 1 CDW reserved 00:09:59",
        "199 1 CDW reserved 00:09:58",
        "199 1 CDW writing 10% 00:00:09",
        "199 1 CDW writing 10% 00:00:08",
        "199 1 CDW writing 11% 00:00:07",
        "199 1 CDW writing 11%",
        "199 2 CDW2 writing 11% 00:00:07",
    });
    EXPECT_EQ(count(out, "writer 1: CDW reserved"), 1u) << out;
    EXPECT_EQ(count(out, "writer 1: CDW writing 10%"), 1u) << out;
    // The same percentage without a clock is no news either.
    EXPECT_EQ(count(out, "writer 1: CDW writing 11%"), 1u) << out;
    EXPECT_EQ(count(out, "writer 2: CDW2 writing 11% 00:00:07"), 1u) << out;
}

}  // namespace
