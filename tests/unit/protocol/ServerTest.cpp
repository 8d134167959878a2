// The connection object's wire rules, driven through a socket pair.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "base/Wiring.h"
#include "burn/BurnControl.h"
#include "burn/WriterStatus.h"
#include "base/Thread.h"
#include "base/Wiring.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/Server.h"
#include "TempDir.h"

namespace {

// Only the first of the two final replies reaches the client. The second is dropped and leaves
// "error: openCommands = 0" in the log.
void twoReplies(Server& s, Command&)
{
    s.sendOK("first");
    s.sendOK("second");
}

// The text holds a "%d" so that a reply path using it as a format would change it. The client must
// get "100%d" unaltered.
void literalPercent(Server&, Command&) { throw Exception(String("value 100%d wrong")); }

// Throws a plain character pointer instead of an Exception. The client gets the same kind of ERR
// line, but the log marks it "msg:" where an Exception is marked "exception:".
void plainText(Server&, Command&) { throw "thrown as text"; }

void namedLines(Server& s, Command&)
{
    // The line end sits in the format itself, and the line is cut there: the client sees "HINT
    // files 3" and nothing of the forged part.
    s.sendLine("HINT", "files %d\nforged line", 3);
    s.sendStatus(701, "progress", 3);
    // Lines from a thread other than the connection's own are dropped. The join keeps the captured
    // reference valid and settles the order before the next step.
    std::thread other([&s] { s.sendLine("HINT", "%s", "from another thread"); });
    other.join();
    // While this is set, lines are dropped even from the connection's own thread. It must go back
    // to 0 before the final reply, which the test expects to arrive.
    s.notSending = 1;
    s.sendLine("HINT", "%s", "while not sending");
    s.notSending = 0;
    s.sendOK("%s", "");
}

void longLines(Server& s, Command&)
{
    s.sendNamedText("INFO", String(std::string(3000, 'i').c_str()));
    s.sendOK("%s", (std::string(2000, 'k') + "\nnot sent").c_str());
}

void toolLines(Server& s, Command&)
{
    s.sendLine("CDRECORD", "%s", "Track 01:    1 of   28 MB written");
    s.sendLine("MKISOFS", "%s", " 21.54% done, estimate finish");
    s.sendOK("%s", "");
}

// A status line of a thread that holds writer 3: the writer prefix comes
// only once the writer is at work (any state but free).
void writerLines(Server& s, Command&)
{
    WriterStatus& w = writerStatus().slot(3);
    // Owning the slot is not enough for the prefix: the state is still free here, so "holding"
    // goes out without "W3" even at protocol 5.
    w.owner = currentThreadId();
    s.sendStatus(701, "holding", 10);
    w.state = writerReserved;
    s.sendStatus(701, "reserved", 10);
    // Frees the slot again, because the test runs this command twice and the second run must also
    // start from a free writer.
    w.reset();
    s.sendOK("%s", "");
}

// A reply put together without waiting, with raw bytes in its middle.
void batchedLinesAroundBytes(Server& s, Command&)
{
    // Holds the lines back so that they leave together. Raw bytes force the held lines out first
    // to keep the order, so the client sees three sends: "one" with "two", then "raw", then
    // "three" with the OK.
    Server::ReplyBatch batch(s);
    s.sendLine("HINT", "%s", "one");
    s.sendLine("HINT", "%s", "two");
    s.sendBytes("raw", 3);
    s.sendLine("HINT", "%s", "three");
    s.sendOK("%s", "done");
}

// Image sectors with their lines, after a line held by a batch.
void sectorsAfterALine(Server& s, Command&)
{
    Server::ReplyBatch batch(s);
    s.sendLine("HINT", "%s", "making image");
    std::string a(2048, 'a'), b(2048, 'b');
    const char* sectors[] = {a.data(), b.data()};
    // Sectors are numbered upwards from 7, so the two blocks go out behind "701 sector 7" and "701
    // sector 8". The pointers refer to the strings a and b, which must live until the call
    // returns.
    EXPECT_TRUE(s.sendSectors(7, sectors, 2, 2048));
    s.sendOK("%s", "");
}

const CommandEntry testCommands[] = {
    {"testSectorsAfterALine", sectorsAfterALine},
    {"testBatchedLinesAroundBytes", batchedLinesAroundBytes},
    {"testToolLines", toolLines},
    {"testWriterLines", writerLines},
    {"testTwoReplies", twoReplies},
    {"testLiteralPercent", literalPercent},
    {"testPlainText", plainText},
    {"testNamedLines", namedLines},
    {"testLongLines", longLines},
};

// The server works on fds[0] and the test plays the client on fds[1], both in one thread. Replies
// therefore wait in the socket buffer until received() collects them, and must fit there.
struct Connection : ::testing::Test {
    TempDir dir{"dz-server"};
    // Starts at -1 because gtest still runs TearDown when the socket pair cannot be made, and the
    // close calls must then not hit a descriptor in use elsewhere.
    int fds[2] = {-1, -1};
    std::unique_ptr<InputStream> in;
    std::unique_ptr<Server> server;

    void SetUp() override
    {
        installCommandSet();
        CommandTable::add(testCommands);
        ::mkdir(dir.file("log").c_str(), 0700);
        Config::loadForTest(dir.path().c_str(),
                            String("logDir=").append(dir.file("log").c_str()).append("\nlogLevel=5\n"));
        Log::process().openFile(dir.file("log/log").c_str());
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        in = std::make_unique<InputStream>(fds[0], 4096);
        server = std::make_unique<Server>(fds[0], in.get());
    }
    void TearDown() override
    {
        // The server goes first, while its descriptor is still open, since its destruction also
        // tells the observers that the connection has ended.
        server.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // Sends a line to the server and runs one round of the command loop.
    void command(const std::string& line)
    {
        std::string l = line + "\n";
        // A failed assertion here leaves only this helper, not the calling test.
        ASSERT_EQ(::write(fds[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
        server->readCommand();
    }
    // Collects what has arrived until the line has been silent for 100 ms. An empty result means
    // that nothing was sent, at the price of that wait.
    std::string received()
    {
        std::string out;
        char buf[4096];
        struct pollfd p = {fds[1], POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::read(fds[1], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    std::string log() { return readFile(dir.file("log/log")); }
};

TEST_F(Connection, OnlyOneFinalReplyPerCommand)
{
    command("testTwoReplies");
    EXPECT_EQ(received(), "OK first\n");
    EXPECT_NE(log().find("error: openCommands = 0"), std::string::npos);
}

TEST_F(Connection, ExceptionTextsAreSentLiterally)
{
    command("testLiteralPercent");
    command("testPlainText");
    EXPECT_EQ(received(), "ERR value 100%d wrong\nERR thrown as text\n");
    EXPECT_NE(log().find("L1 exception: value 100%d wrong"), std::string::npos);
    EXPECT_NE(log().find("L1 msg: thrown as text"), std::string::npos);
}

TEST_F(Connection, LinesAreCutAndOnlyTheOwnThreadSends)
{
    command("testNamedLines");
    EXPECT_EQ(received(), "HINT files 3\n701 progress\nOK \n");
    EXPECT_NE(log().find("L3 701 progress"), std::string::npos);
}

TEST_F(Connection, LongLinesGoOutWholeUpToTheirFirstLineEnd)
{
    command("testLongLines");
    EXPECT_EQ(received(), "INFO " + std::string(3000, 'i') + "\nOK " + std::string(2000, 'k') + "\n");
}

TEST_F(Connection, ToolLinesOnlyForClientsThatAskForThem)
{
    command("testToolLines");
    EXPECT_EQ(received(), "OK \n");
    // This switch alone lets CDRECORD lines through. MKISOFS lines also need the protocol version
    // raised, as the next step shows.
    server->showCdrecord = 1;
    command("testToolLines");
    EXPECT_EQ(received(), "CDRECORD Track 01:    1 of   28 MB written\nOK \n");
    command("setProtocol 2");
    EXPECT_EQ(received(), "OK \n");
    command("testToolLines");
    EXPECT_EQ(received(), "CDRECORD Track 01:    1 of   28 MB written\nMKISOFS  21.54% done, estimate finish\nOK \n");
}

TEST_F(Connection, StatusLinesNameTheWriterForNewerClients)
{
    Wiring parts;
    // The real burn control is wired in here, so that the prefix comes from the slot that the
    // command handler fills.
    parts.writers = &burnControl();
    installWiring(parts);
    command("testWriterLines");
    EXPECT_EQ(received(), "701 holding\n701 reserved\nOK \n");
    command("setProtocol 5");
    EXPECT_EQ(received(), "OK \n");
    command("testWriterLines");
    EXPECT_EQ(received(), "701 holding\n701 W3 reserved\nOK \n");
    installWiring(Wiring());
}

TEST_F(Connection, LineEndsAndControlCharacters)
{
    // The carriage return before the line end is dropped, so a client ending its lines with both
    // characters gets a normal reply. Other control characters, as below, bring an error and end
    // the connection.
    command("noop\r");
    EXPECT_EQ(received(), "OK \n");
    EXPECT_EQ(server->done, 0);
    command("no\x01op");
    EXPECT_EQ(received(), "ERR command contains control-characters\n");
    EXPECT_EQ(server->done, 1);
}

TEST_F(Connection, OverlongLinesArriveInPieces)
{
    // The line has 1505 characters. The first read takes 1023 of them, "noop " and 1018 x's; the
    // other 482 x's become the next command, which is unknown.
    std::string longLine = "noop " + std::string(1500, 'x');
    command(longLine);      // the first 1023 characters: a noop with an argument
    server->readCommand();  // the rest is a command line of its own
    EXPECT_EQ(received(), "OK \nERR unknown command\n");
}

TEST_F(Connection, EndOfInputEndsTheLoop)
{
    ::shutdown(fds[1], SHUT_WR);
    // Only the client's sending side was shut down, so received() can still show that the end of
    // input brings no reply.
    server->readCommand();
    EXPECT_EQ(server->done, 1);
    EXPECT_EQ(received(), "");
}

// A burning engine that claims the test's thread for writer 3.
struct WriterThree : WriterActivity {
    // Taken when the object is made, so it must be built in the thread that later sends the status
    // lines.
    int owner = currentThreadId();
    int writerOfThread(int threadId) override { return threadId == owner ? 3 : -1; }
    bool writerBufferLow() override { return false; }
    void reportWriterStates(ClientChannel&) override {}
    bool filterCancel(ClientChannel&, bool) override { return true; }
};

TEST_F(Connection, StatusLinesOfAWriterThreadNameTheWriterFromProtocolFiveOn)
{
    WriterThree engine;
    Wiring parts;
    parts.writers = &engine;
    installWiring(std::move(parts));
    for (int version : {4, 5}) {
        server->jobOptions.protocolVersion = version;
        server->sendStatus(701, "progress", 10);
    }
    // The wiring points to the local engine, so it is replaced before the engine goes out of
    // scope. The status line after it shows that without an engine there is no prefix, even at
    // version 5.
    installWiring(Wiring());
    server->sendStatus(701, "progress", 10);
    EXPECT_EQ(received(), "701 progress\n701 W3 progress\n701 progress\n");
}

// Notes what it saw of the connection, and fails when told to.
struct EndWatcher : ConnectionObserver {
    std::vector<std::string>& seen;
    const char* name;
    bool fails;
    EndWatcher(std::vector<std::string>& seen, const char* name, bool fails) : seen(seen), name(name), fails(fails) {}
    void connectionEnded(ClientChannel& connection) override
    {
        // Noted before the throw, so a failing observer also appears in the list.
        seen.push_back(std::string(name) + " " + connection.loginName().str());
        if (fails)
            throw Exception("records unavailable");
    }
};

TEST_F(Connection, EveryObserverHearsOfTheEndEvenAfterOneFails)
{
    std::vector<std::string> seen;
    // The failing observer comes first on purpose: its exception must not keep the second from
    // being told.
    EndWatcher first(seen, "first", true), second(seen, "second", false);
    Wiring parts;
    parts.connectionEnd = {&first, &second};
    installWiring(std::move(parts));
    server->userName = "carol";
    // Ends the connection while the observers are still wired in. The later reset in TearDown then
    // finds an empty pointer and does nothing.
    server.reset();
    installWiring(Wiring());
    EXPECT_EQ(seen, (std::vector<std::string>{"first carol", "second carol"}));
    EXPECT_NE(log().find("L1 exception: records unavailable"), std::string::npos);
}

// Each write of the server is one message on a packet socket pair, so the
// client sees how many sends a reply took.
struct PacketConnection : Connection {
    // Repeats the base setup instead of calling it, because the socket type must differ from the
    // start. TearDown is inherited and fits both.
    void SetUp() override
    {
        installCommandSet();
        CommandTable::add(testCommands);
        ::mkdir(dir.file("log").c_str(), 0700);
        ::mkdir(dir.file("spool").c_str(), 0700);
        Config::loadForTest(dir.path().c_str(), String("logDir=")
                                                    .append(dir.file("log").c_str())
                                                    .append("\nspoolDir=")
                                                    .append(dir.file("spool").c_str())
                                                    .append("\nlogLevel=5\nanonymousUse=on\n"));
        Log::process().openFile(dir.file("log/log").c_str());
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        in = std::make_unique<InputStream>(fds[0], 4096);
        server = std::make_unique<Server>(fds[0], in.get());
    }
    std::vector<std::string> messages()
    {
        std::vector<std::string> out;
        // On a packet socket, whatever does not fit the buffer is lost. The two sectors with their
        // lines make one message of 2 * (13 + 2048) = 4122 bytes, more than the 4096 that
        // received() reads at a time.
        char buf[65536];
        struct pollfd p = {fds[1], POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::recv(fds[1], buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

TEST_F(PacketConnection, AReplyOfSeveralLinesLeavesInOneSend)
{
    // Each inner string is one expected send, so a reply with the right text but split differently
    // fails too.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"getSessionInfo nothing", {"HINT files 0\nHINT tracks 0\nOK \n"}},
        {"testBatchedLinesAroundBytes", {"HINT one\nHINT two\n", "raw", "HINT three\nOK done\n"}},
        {"noop", {"OK \n"}},
        // Sectors leave in one gathered send, each behind its own line.
        {"testSectorsAfterALine",
         {"HINT making image\n", "701 sector 7\n" + std::string(2048, 'a') + "701 sector 8\n" + std::string(2048, 'b'),
          "OK \n"}},
    };
    for (const auto& [line, wanted] : cases) {
        command(line);
        EXPECT_EQ(messages(), wanted) << line;
    }
}

// Only a component of exactly two dots is refused, wherever it stands. Three dots, or two dots as
// part of a longer name, are allowed, and so is the empty name.
TEST(CheckFileName, DotDotComponentsAreRefused)
{
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {
        {"a/b", false}, {"..", true},   {"../x", true},    {"a/../b", true},   {"a//..//b", true}, {"/..", true},
        {"a/..", true}, {"...", false}, {"a..b/c", false}, {"..a/b..", false}, {"", false},
    };
    for (const Case& c : cases) {
        bool refused = false;
        try {
            Server::checkFileName(c.name);
        } catch (const Exception& e) {
            refused = true;
            EXPECT_STREQ(e.what(), "file name contains /../");
        }
        EXPECT_EQ(refused, c.refused) << c.name;
    }
}

}  // namespace

namespace {

// The words of a command line, against the scan the protocol was written
// with ("%2047s" six times).
TEST(CommandSplit, WordsAreWhatTheScanOfSixWordsFinds)
{
    // A word holds at most 2047 characters. The x is the last one that fits and the y the first
    // that does not, so a limit off by one shows. The remaining 953 characters become the next
    // word.
    std::string longWord(3000, 'w');
    longWord[2046] = 'x';
    longWord[2047] = 'y';
    const std::string cases[] = {
        "",
        "   ",
        "noop",
        "putFile a/b 4096 644 0",
        "  lead\tand\vother\fblanks\r\n",
        "one two three four five six seven eight",
        "x " + longWord + " after",
        longWord,
        std::string("high \xe4\xa0 bytes\xa0stay"),
        "trailing   ",
    };
    for (const std::string& text : cases) {
        Command command;
        command.split(text.c_str());
        char expected[Command::maxWords][Command::wordSize] = {};
        int n = std::sscanf(text.c_str(), "%2047s %2047s %2047s %2047s %2047s %2047s", expected[0], expected[1],
                            expected[2], expected[3], expected[4], expected[5]);
        // sscanf returns EOF, a negative number, for empty or blank text; that counts as no words.
        if (n < 0)
            n = 0;
        // argc leaves out the command word itself: "putFile a/b 4096 644 0" has five words and an
        // argc of 4. Words past the sixth are ignored, so eight words give 5.
        EXPECT_EQ(command.argc, n > 0 ? n - 1 : 0) << text.substr(0, 40);
        for (int i = 0; i < Command::maxWords; ++i)
            EXPECT_STREQ(command.word[i], i < n ? expected[i] : "") << text.substr(0, 40) << " word " << i;
    }
}

}  // namespace
