// The lineStr diagnosis of unknown command lines stays small whatever a
// client sends: one file per command line however long, and a bounded
// directory that drops its oldest files first.

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

struct DirFigures {
    std::vector<std::string> names;
    long long bytes = 0;
};

DirFigures figures(const std::string& dir)
{
    DirFigures f;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            f.names.push_back(e->d_name);
            struct stat st;
            if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0)
                f.bytes += st.st_size;
        }
        ::closedir(d);
    }
    return f;
}

// Reads replies until the final one of `last`, counting the unknown-command
// replies on the way.
int countUnknownUntil(ProtocolClient& c, const std::string& last)
{
    int unknown = 0;
    while (auto line = c.readLine(60)) {
        if (*line == "ERR unknown command")
            ++unknown;
        else if (*line == last)
            return unknown;
        else
            ADD_FAILURE() << "unexpected reply " << *line;
    }
    ADD_FAILURE() << "no reply " << last;
    return unknown;
}

TEST(LineStrCap, TenMegabyteLineIsOneFileAndThousandCommandsStayWithinTheCap)
{
    ServerInstance server;
    server.start();
    ProtocolClient c(server.port());
    auto greeting = c.greeting();
    ASSERT_FALSE(greeting.empty());
    ASSERT_EQ(greeting.back(), "OK connected");
    const std::string dir = server.path("log/lineStr");

    // One line of 10 MB without a blank: read in 1023-byte pieces, each an
    // unknown command of its own, but kept as one diagnosis.
    const size_t size = 10 * 1024 * 1024;
    std::thread sender([&] { c.sendBytes(std::string(size, 'x') + "\nnoop\n"); });
    int pieces = countUnknownUntil(c, "OK ");
    sender.join();
    EXPECT_EQ(pieces, static_cast<int>((size + 1022) / 1023));
    DirFigures afterLine = figures(dir);
    ASSERT_EQ(afterLine.names.size(), 1u);
    EXPECT_EQ(readFile(dir + "/" + afterLine.names[0]).substr(0, 4), "xxxx");

    // A thousand short unknown commands: the directory keeps the newest.
    std::thread many([&] {
        std::string lines;
        for (int i = 0; i < 1000; ++i)
            lines += "bogus" + std::to_string(i) + "\n";
        c.sendBytes(lines + "noop\n");
    });
    EXPECT_EQ(countUnknownUntil(c, "OK "), 1000);
    many.join();
    DirFigures after = figures(dir);
    EXPECT_LE(after.names.size(), 200u);
    EXPECT_GE(after.names.size(), 100u);
    EXPECT_LE(after.bytes, 1024 * 1024);
    bool newestKept = false, oldestKept = false, lineKept = false;
    for (const std::string& name : after.names) {
        std::string text = readFile(dir + "/" + name);
        newestKept |= text.compare(0, 9, std::string("bogus999\0", 9)) == 0;
        oldestKept |= text.compare(0, 7, std::string("bogus0\0", 7)) == 0;
        lineKept |= text.compare(0, 4, "xxxx") == 0;
    }
    EXPECT_TRUE(newestKept);
    EXPECT_FALSE(oldestKept);
    EXPECT_FALSE(lineKept);
}

}  // namespace
