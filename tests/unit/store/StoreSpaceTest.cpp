// The store's free-space estimate on a file system that really fills, and
// the quota under parallel writers.

#include <sys/mount.h>
#include <sys/statfs.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "StoreFixture.h"

namespace {

constexpr long MB = 1048576;

// A spool directory on a small tmpfs of its own, so that the disk can really
// fill. Mounting needs root (as CI runs); elsewhere the tests are skipped.
class SmallDiskTest : public StoreFixture {
protected:
    bool mounted = false;

    void mountSpool(int megabytes, const std::string& extra)
    {
        configure("reservedMBytes=8\nmaxMBytesPerSession=1000\nmaxMBytesInSpoolDir=1000\n" + extra);
        std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
        if (::mount("tmpfs", spool.c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(spool.c_str(), MNT_DETACH);
    }
    long freeBytes()
    {
        struct statfs fs;
        ::statfs(spool.c_str(), &fs);
        return static_cast<long>(fs.f_bavail) * static_cast<long>(fs.f_bsize);
    }
    // Takes space on the spool's file system behind the store's back.
    void takeSpace(long bytes)
    {
        FILE* f = std::fopen((spool + "/other").c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::string block(MB, 'o');
        for (long left = bytes; left > 0; left -= MB)
            std::fwrite(block.data(), 1, left < MB ? left : MB, f);
        std::fclose(f);
    }
    // Writes 1 MB blocks until the store refuses; the MB written.
    int writeUntilRefused(Session& s, std::string& error)
    {
        std::string block(MB, 'd');
        for (int written = 0; written < 1000; ++written) {
            try {
                s.putFileContinue(block.data(), MB);
            } catch (const Exception& e) {
                error = e.what();
                return written;
            }
        }
        return -1;
    }
};

TEST_F(SmallDiskTest, SpaceTakenInsideTheMarginIsSeenAtTheNextWrite)
{
    mountSpool(64, "");
    if (!mounted)
        return;
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "big", false));
    s->putFileStart("data");
    std::string block(MB, 'd');
    // Close to the reserve of 8 MB, where the estimate may not be trusted.
    while (freeBytes() > 10 * MB)
        s->putFileContinue(block.data(), MB);
    // Someone else takes 3 MB, which leaves less than the reserve; the
    // estimate still counts them as free.
    takeSpace(3 * MB);
    long before = freeBytes();
    ASSERT_LT(before, 8 * MB);
    std::string error;
    EXPECT_EQ(writeUntilRefused(*s, error), 0);  // the very next block is refused
    EXPECT_EQ(error, "out of disk space");
    EXPECT_EQ(freeBytes(), before);
}

TEST_F(SmallDiskTest, SpaceTakenFarFromTheReserveIsSeenWithinAFewMegabytes)
{
    mountSpool(64, "");
    if (!mounted)
        return;
    Store store;
    auto c = connection();
    std::unique_ptr<Session> s(store.createSession(*c, "ann", "big", false));
    s->putFileStart("data");
    std::string block(MB, 'd');
    s->putFileContinue(block.data(), MB);  // the estimate is made
    // Far from the reserve the estimate is trusted for a few MB only: space
    // taken meanwhile (all but 11 MB) is found before the disk is full.
    takeSpace(freeBytes() - 11 * MB);
    std::string error;
    int written = writeUntilRefused(*s, error);
    EXPECT_EQ(error, "out of disk space");
    EXPECT_GE(written, 0);
    EXPECT_LE(written, 3 + 4);  // the 3 MB above the reserve, and one query's worth
    EXPECT_GT(freeBytes(), 0);
}

TEST_F(StoreFixture, ParallelUploadsNeverExceedTheQuotas)
{
    configure("maxMBytesInSpoolDir=20\nmaxMBytesPerSession=4\nmaxOpenSessions=8\n");
    Store store;
    constexpr int writers = 8;
    std::vector<std::unique_ptr<Server>> connections;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < writers; ++i) {
        connections.push_back(connection());
        sessions.emplace_back(store.createSession(*connections.back(), "ann", std::to_string(i).c_str(), false));
        sessions.back()->putFileStart("data");
    }
    std::atomic<int> start{0};
    std::vector<std::string> errors(writers);
    std::vector<std::thread> threads;
    const std::string block(256 * 1024, 'p');
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            while (start.load() == 0) {
            }
            try {
                for (int k = 0; k < 24; ++k)  // 6 MB each
                    sessions[i]->putFileContinue(block.data(), static_cast<long>(block.size()));
            } catch (const Exception& e) {
                errors[i] = e.what();
            }
        });
    }
    start = 1;
    for (std::thread& t : threads)
        t.join();
    long total = 0;
    int full = 0;
    for (int i = 0; i < writers; ++i) {
        sessions[i]->closeFile(-1, 0);
        long size = fileSize(spool + "/ann-" + std::to_string(i) + "/track001/data");
        EXPECT_LE(size, 4 * MB) << "session " << i;
        EXPECT_TRUE(errors[i] == "session to big" || errors[i] == "out of disk space") << errors[i];
        if (errors[i] == "out of disk space")
            ++full;
        total += size;
    }
    EXPECT_LE(total, 20 * MB);
    // 8 x 4 MB do not fit into 20 MB: some writers were refused, and the
    // space was used, not lost to the race.
    EXPECT_GT(full, 0);
    EXPECT_GE(total, 16 * MB);
}

}  // namespace
