#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/InputStream.h"
#include "base/PrintWriter.h"

namespace {

struct Pair {
    int fds[2];
    Pair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~Pair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send(const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

TEST(InputStream, HighByteIsNotEndOfInput)
{
    Pair p;
    p.send(std::string("\xff", 1));
    ::shutdown(p.fds[1], SHUT_WR);
    InputStream in(p.fds[0], 4096);
    EXPECT_EQ(in.read(), 255);
    EXPECT_EQ(in.read(), -1);
}

TEST(InputStream, ResetReturnsToMarkWithinLimit)
{
    Pair p;
    p.send("abcdef");
    InputStream in(p.fds[0], 4096);
    in.mark(3);
    in.read();
    in.read();
    EXPECT_EQ(in.reset(), 2);
    EXPECT_EQ(in.read(), 'a');
    in.mark(2);
    for (int i = 0; i < 3; ++i)
        in.read();
    // Past the limit the mark is dropped and the position stays.
    EXPECT_EQ(in.reset(), 3);
    EXPECT_EQ(in.read(), 'e');
    EXPECT_EQ(in.reset(), 0);
}

TEST(InputStream, MarkGrowsTheBufferOnlyWhenNeeded)
{
    Pair p;
    p.send("xyz");
    InputStream in(p.fds[0], 4096);
    EXPECT_EQ(in.read(), 'x');
    in.mark(20);
    EXPECT_EQ(in.getCapacity(), 4096);
    in.mark(4000);
    EXPECT_EQ(in.getCapacity(), 5024);
    EXPECT_EQ(in.read(), 'y');
    EXPECT_EQ(in.read(), 'z');
}

TEST(InputStream, MarkSurvivesARefillAndKeepsTheBytes)
{
    Pair p;
    InputStream in(p.fds[0], 8);
    p.send("12345678");
    for (int i = 0; i < 6; ++i)
        in.read();
    in.mark(6);
    in.read();
    in.read();
    p.send("ABCD");
    EXPECT_EQ(in.read(), 'A');  // the refill moved the marked bytes to the front
    EXPECT_EQ(in.reset(), 3);
    EXPECT_EQ(in.read(), '7');
}

TEST(InputStream, AvailableAnswersAtOnceWhenBuffered)
{
    Pair p;
    p.send("ab");
    InputStream in(p.fds[0], 4096);
    in.read();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(in.available(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    in.read();
    EXPECT_FALSE(in.available(50));
}

// Another thread ends a wait for the peer through a descriptor of its own:
// the wait ends without input, and input that is there wins.
TEST(InputStream, AWakeDescriptorEndsTheWait)
{
    Pair p;
    Pair wake;
    InputStream in(p.fds[0], 4096);
    std::atomic<bool> peerSpoke{false};
    std::atomic<bool> done{false};
    bool result = true;
    std::thread waiter([&] {
        result = in.available(120000, wake.fds[0]);
        done = true;
    });
    wake.send("x");
    // Only when the wake is not seen does the peer end the wait.
    for (int i = 0; i < 3000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        peerSpoke = true;
        p.send("late\n");
    }
    waiter.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(peerSpoke);

    p.send("line\n");
    EXPECT_TRUE(in.available(120000, wake.fds[0]));
    char line[16];
    EXPECT_EQ(in.readLine(line, sizeof line), 5);
}

TEST(InputStream, LinesAndBlocks)
{
    Pair p;
    p.send("one\ntwo\nrest");
    ::shutdown(p.fds[1], SHUT_WR);
    InputStream in(p.fds[0], 4096);
    char line[8];
    EXPECT_EQ(in.readLine(line, sizeof line), 4);
    EXPECT_STREQ(line, "one\n");
    char block[16];
    EXPECT_EQ(in.read(block, 3), 3);
    EXPECT_EQ(std::string(block, 3), "two");
    EXPECT_EQ(in.readLine(line, 4), 1);
    EXPECT_STREQ(line, "\n");
    EXPECT_EQ(in.readLine(line, 4), 3);  // a long line comes in pieces
    EXPECT_STREQ(line, "res");
    EXPECT_EQ(in.readLine(line, 4), 1);
    EXPECT_EQ(in.readLine(line, 4), 0);
}

// The deadline bounds the whole reading, not each wait: a peer that sends a
// byte now and then cannot stretch it.
TEST(InputStream, DeadlineBoundsATricklingPeer)
{
    Pair p;
    InputStream in(p.fds[0], 4096);
    std::thread trickle([&] {
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::write(p.fds[1], "x", 1) != 1)
                return;
        }
    });
    in.setDeadline(350);
    int got = 0;
    try {
        while (in.read() == 'x')
            ++got;
        ADD_FAILURE() << "end of input instead of a time-out";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "timeout");
    }
    trickle.join();
    EXPECT_GE(got, 1);
    EXPECT_LT(got, 8);
    // Lifted, the stream reads what came meanwhile, and then the end.
    in.setDeadline(-1);
    ::shutdown(p.fds[1], SHUT_WR);
    int rest = 0;
    while (in.read() == 'x')
        ++rest;
    EXPECT_EQ(got + rest, 8);
}

TEST(InputStream, DeadlineDoesNotHideBufferedBytesOrTheEnd)
{
    Pair p;
    p.send("ab");
    InputStream in(p.fds[0], 4096);
    EXPECT_EQ(in.read(), 'a');
    in.setDeadline(0);
    EXPECT_EQ(in.read(), 'b');  // already buffered
    EXPECT_THROW(in.read(), Exception);
    ::shutdown(p.fds[1], SHUT_WR);
    in.setDeadline(1000);
    EXPECT_EQ(in.read(), -1);
}

// The hook runs when the buffer runs dry and the peer has to be waited for,
// once; what it throws ends the read.
TEST(InputStream, TheWaitHookRunsOnceWhenThePeerMustBeWaitedFor)
{
    Pair p;
    p.send("ab");
    InputStream in(p.fds[0], 4096);
    in.setDeadline(1000);
    int runs = 0;
    in.beforeWaiting([&] { ++runs; });
    EXPECT_EQ(in.read(), 'a');  // the first fill waits for the bytes
    EXPECT_EQ(in.read(), 'b');
    EXPECT_EQ(runs, 1);
    p.send("c");
    EXPECT_EQ(in.read(), 'c');
    EXPECT_EQ(runs, 1);
    in.beforeWaiting([] { throw Exception("refused"); });
    p.send("d");
    try {
        in.read();
        ADD_FAILURE() << "the hook's exception did not end the read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage(), "refused");
    }
    in.beforeWaiting([&] { ++runs; });
    in.beforeWaiting(nullptr);
    EXPECT_EQ(in.read(), 'd');
    EXPECT_EQ(runs, 1);
}

// Bytes that are there already are taken in by available() itself; the end
// of input counts as an answer, and the read then finds it.
TEST(InputStream, AvailableTakesInWhatHasArrived)
{
    Pair p;
    InputStream in(p.fds[0], 4096);
    EXPECT_FALSE(in.available(20));
    p.send("line\n");
    ASSERT_TRUE(in.available(0));
    EXPECT_EQ(in.buffered(), 5);
    char line[16];
    EXPECT_EQ(in.readLine(line, sizeof line), 5);
    EXPECT_STREQ(line, "line\n");
    ::shutdown(p.fds[1], SHUT_WR);
    EXPECT_TRUE(in.available(0));
    EXPECT_EQ(in.read(), -1);
}

// A read right after available() said yes does not wait again; the one
// after it is bounded by the deadline as before, in both read paths.
TEST(InputStream, AReadyAnswerSparesOneWaitOnly)
{
    for (int bulk = 0; bulk < 2; ++bulk) {
        Pair p;
        InputStream in(p.fds[0], 16);
        in.setDeadline(100);
        p.send("0123456789abcdefXYZ");
        ASSERT_TRUE(in.available(1000));
        char block[32];
        int got = bulk ? in.read(block, 16) : in.readLine(block, 17);
        EXPECT_EQ(got, 16);
        EXPECT_EQ(in.read(block, 16), 3);
        EXPECT_THROW(bulk ? in.read(block, 16) : in.read(), Exception) << (bulk ? "bulk" : "buffered");
    }
}

// The bulk reads: large requests go straight into the caller's buffer, but
// never past bytes that are buffered or that a mark still needs.
TEST(InputStream, BulkReadsKeepEveryByteInOrder)
{
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        bool markFirst;
    } cases[] = {{"without a mark", false}, {"with a mark", true}};
    for (const Case& c : cases) {
        Pair p;
        p.send("cmd\n" + bytes);
        ::shutdown(p.fds[1], SHUT_WR);
        InputStream in(p.fds[0], 64);
        char line[16];
        ASSERT_EQ(in.readLine(line, sizeof line), 4) << c.name;
        if (c.markFirst)
            in.mark(30000);
        std::string got(20000, 0);
        // What the first fill brought along comes first; the rest arrives
        // in reads larger than the buffer.
        int n = in.readFully(&got[0], 20000);
        EXPECT_EQ(n, 20000) << c.name;
        EXPECT_EQ(got, bytes) << c.name;
        char more[8];
        EXPECT_EQ(in.read(more, sizeof more), 0) << c.name;
        if (c.markFirst) {
            // Everything read since the mark was kept for reset.
            EXPECT_EQ(in.reset(), 20000);
            EXPECT_EQ(in.read(), 'a');
        }
    }
}

// The buffer starts with a small block and grows to its capacity when the
// peer sends more: a long line, and bytes a mark keeps, come through whole.
TEST(InputStream, ALineLongerThanTheFirstBlockComesWholeAndAMarkKeepsIt)
{
    std::string longLine(3 * InputStream::firstBlock, 'x');
    for (size_t i = 0; i < longLine.size(); i += 97)
        longLine[i] = static_cast<char>('a' + i % 26);
    longLine += '\n';
    Pair p;
    p.send("short\n" + longLine + "tail\n");
    ::shutdown(p.fds[1], SHUT_WR);
    InputStream in(p.fds[0], 65536);
    std::vector<char> line(longLine.size() + 16);
    ASSERT_EQ(in.readLine(line.data(), static_cast<int>(line.size())), 6);
    in.mark(static_cast<int>(longLine.size()));
    ASSERT_EQ(in.readLine(line.data(), static_cast<int>(line.size())), static_cast<int>(longLine.size()));
    EXPECT_EQ(std::string(line.data()), longLine);
    EXPECT_EQ(in.reset(), static_cast<int>(longLine.size()));
    ASSERT_EQ(in.readLine(line.data(), static_cast<int>(line.size())), static_cast<int>(longLine.size()));
    EXPECT_EQ(std::string(line.data()), longLine);
    ASSERT_EQ(in.readLine(line.data(), static_cast<int>(line.size())), 5);
    EXPECT_STREQ(line.data(), "tail\n");
    EXPECT_EQ(in.getCapacity(), 65536);
}

TEST(InputStream, TakeBufferedHandsOutOnlyWhatIsThere)
{
    Pair p;
    p.send("put 5\nhelloNEXT");
    InputStream in(p.fds[0], 4096);
    char line[16];
    ASSERT_EQ(in.readLine(line, sizeof line), 6);
    int n = 5;
    const char* data = in.takeBuffered(n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, n), "hello");
    n = 100;
    data = in.takeBuffered(n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, n), "NEXT");
    n = 10;
    EXPECT_EQ(in.takeBuffered(n), nullptr);  // empty: nothing is read for it
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(in.available(0));
}

TEST(ReadLittleEndianInt, CombinesLowByteFirstAndFailsAtEnd)
{
    FILE* f = tmpfile();
    fwrite("\x01\x02\x03\x84\x05", 1, 5, f);
    rewind(f);
    EXPECT_EQ(static_cast<unsigned>(readLittleEndianInt(f)), 0x84030201u);
    EXPECT_THROW(readLittleEndianInt(f), Exception);
    fclose(f);
    try {
        readLittleEndianInt(nullptr);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unexpected end of input stream");
    }
}

}  // namespace
