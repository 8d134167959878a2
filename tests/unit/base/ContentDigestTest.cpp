/*
 * Compares ContentDigest, fed piece by piece, with the value xxHash computes over the same bytes
 * in one call, for several lengths and for both values of the constructor's flag.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "base/ContentDigest.h"

namespace {

// The canonical form has a fixed byte order, so the expected string is the same on any machine.
std::string reference(const std::string& data)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(data.data(), data.size()));
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

TEST(ContentDigest, EveryWayOfComputingItGivesTheLibrarysValue)
{
    // Sizes around the digest's internal block and stripe lengths, given in
    // pieces that do not line up with them.
    std::string data(3 * 1024 * 1024 + 777, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The leading 0 checks that an empty update changes nothing.
    std::vector<size_t> pieces = {0, 1, 63, 64, 65, 240, 1024, 1025, 65536, 1 << 20};
    for (bool baseline : {false, true}) {
        for (size_t length : {size_t{0}, size_t{17}, size_t{240}, size_t{1025}, size_t{100000}, data.size()}) {
            std::string part = data.substr(0, length);
            ContentDigest digest(baseline);
            size_t done = 0;
            for (size_t i = 0; done < length; ++i) {
                // The last piece is cut to what remains: length 17 is fed as 0, 1 and 16 bytes.
                // Length 0 gets no update at all.
                size_t n = std::min(pieces[i % pieces.size()], length - done);
                digest.update(part.data() + done, n);
                done += n;
            }
            EXPECT_EQ(digest.value(), reference(part)) << "baseline " << baseline << ", " << length << " bytes";
        }
    }
    ContentDigest a, b;
    a.update("abc", 3);
    b.update("abd", 3);
    // Inputs differing in one byte must give different values.
    EXPECT_NE(a.value(), b.value());
}

}  // namespace
