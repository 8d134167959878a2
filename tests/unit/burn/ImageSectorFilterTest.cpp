// Recognising the sectors of files a client holds itself in an image stream.

#include <gtest/gtest.h>

#include <string>

#include "burn/ImageCreation.h"

namespace {

std::string sector(const std::string& start)
{
    // Filled up with zero bytes to a whole sector, because next gets a pointer without a length.
    std::string s(ImageSectorFilter::sectorSize, '\0');
    s.replace(0, start.size(), start);
    return s;
}

}  // namespace

// The marker takes the place of the file's first sector, so one less than the file's sectors is
// suppressed: 5000 bytes fill three sectors of 2048, and two follow the marker. 4096 fill exactly
// two, so one follows.
TEST(ImageSectorFilter, MarkersByFileSize)
{
    struct Case {
        long bytes;
        int suppressedAfter;
    } cases[] = {{20, 0}, {2048, 0}, {2049, 1}, {5000, 2}, {4096, 1}};
    for (const Case& c : cases) {
        ImageSectorFilter filter;
        std::string marker = sector("///... " + std::to_string(c.bytes) + " dir/a b.txt *");
        auto v = filter.next(marker.data());
        ASSERT_EQ(v.kind, ImageSectorFilter::Kind::marker) << c.bytes;
        EXPECT_EQ(v.fileBytes, c.bytes);
        // The name may contain blanks; it ends before the closing " *".
        EXPECT_EQ(v.name, "dir/a b.txt");
        std::string data = sector("plain");
        for (int i = 0; i < c.suppressedAfter; ++i)
            EXPECT_EQ(filter.next(data.data()).kind, ImageSectorFilter::Kind::suppressed) << c.bytes;
        EXPECT_EQ(filter.next(data.data()).kind, ImageSectorFilter::Kind::data) << c.bytes;
    }
}

// A wrong size, star, name or prefix makes the sector ordinary data, which must pass through.
TEST(ImageSectorFilter, NotMarkers)
{
    const char* texts[] = {"///... abc name *", "///... 12 name", "///... 12  *",
                           "//... 12 a *",      "///... -5 a *",  "plain data"};
    for (const char* t : texts) {
        ImageSectorFilter filter;
        std::string s = sector(t);
        EXPECT_EQ(filter.next(s.data()).kind, ImageSectorFilter::Kind::data) << t;
    }
}
