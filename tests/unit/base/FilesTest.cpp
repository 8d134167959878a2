#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"
#include "base/Files.h"

namespace {

// A failed stat gives 0, which is neither a directory nor a mode expected below, so a missing path
// fails the checks.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(Files, MakePrivateDirectoriesCreatesWhatIsMissing)
{
    TempDir dir("dz-files");
    ::mkdir(dir.file("keep").c_str(), 0755);
    writeFile(dir.file("plain"), "x");
    struct Case {
        std::string path;
        bool made;
    } cases[] = {
        {dir.file("a/b/c"), true},      {dir.file("a/b/d//e/"), true},  // runs of '/' and a trailing one
        {dir.file("a/b"), true},                                        // exists already
        {dir.file("keep/x"), true},     {dir.file("plain"), false},     // a file is in the way
        {dir.file("plain/x/y"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(makePrivateDirectories(String(c.path.c_str())), c.made) << c.path;
    EXPECT_TRUE(S_ISDIR(modeOf(dir.file("a/b/d/e"))));
    EXPECT_EQ(modeOf(dir.file("a/b/c")) & 0777, 0700u);
    EXPECT_EQ(modeOf(dir.file("a")) & 0777, 0700u);
    // Existing directories keep their mode.
    EXPECT_EQ(modeOf(dir.file("keep")) & 0777, 0755u);
}

}  // namespace
