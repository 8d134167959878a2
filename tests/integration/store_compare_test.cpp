// The comparing upload of a client on this machine: a file that is the same
// as the local file it names is linked instead of stored; any difference, at
// any point, stores exactly what the client sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

// The amount the server compares before it starts to answer "linked". The reply counts expected
// below are derived from it, so the two must change together.
constexpr size_t window = 1048576;

// With n bytes in chunks of c there are n / c replies, rounded up: 300 KiB in chunks of 64 KiB
// gives 5.
struct Upload {
    std::vector<std::string> replies;  // one final reply per chunk
    std::string endReply;
};

// putFileStart name local, the data in chunks of `chunk` bytes, putFileEnd.
Upload upload(ProtocolClient& c, const std::string& name, const std::string& local, const std::string& data,
              size_t chunk)
{
    Upload u;
    // With an empty `local` the second argument is left out altogether, which is a plain upload
    // with nothing to compare.
    std::string start = c.reply("putFileStart " + name + (local.empty() ? "" : " " + local));
    EXPECT_EQ(start, "OK file created");
    for (size_t at = 0; at < data.size(); at += chunk) {
        // substr stops at the end of the data, so the last piece may be shorter, and the announced
        // size is taken from the piece rather than from `chunk`. 100 KiB in chunks of 40 KiB is
        // sent as 40, 40 and 20.
        std::string piece = data.substr(at, chunk);
        u.replies.push_back(finalOf(withBytes(c, "putFileContinue " + std::to_string(piece.size()), piece)));
    }
    // The mode 600 given here is the one the stored file must have afterwards.
    u.endReply = c.reply("putFileEnd 600 1000000000");
    return u;
}

std::vector<std::string> repeated(const char* text, size_t n) { return std::vector<std::string>(n, text); }

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `server` is declared before `c`, so the client is destroyed first and its connection closes
// while the server object still exists.
class StoreCompare : public ::testing::Test {
protected:
    ServerInstance server;
    std::unique_ptr<ProtocolClient> c;
    std::string local;
    std::string track;

    void SetUp() override
    {
        startServer(server);
        local = server.path("local");
        ::mkdir(local.c_str(), 0755);
        c = loggedIn(server);
        ASSERT_EQ(c->reply("newSession cmp"), "OK ");
        // The spool directory is named after the user and the session, here bob and cmp.
        track = server.path("spool/bob-cmp/track001");
    }
};

TEST_F(StoreCompare, IdenticalLargeFileIsLinkedOnceTheWindowIsFull)
{
    const std::string data = pattern(3 * window);
    writeFile(local + "/big.bin", data);
    // The slashes added to the local path must not appear in the link target. At 256 KiB a chunk,
    // the first three stay below the window; the fourth fills it and is the first of the nine
    // answered "linked".
    Upload u = upload(*c, "/big.bin", local + "/big.bin//", data, 256 * 1024);
    EXPECT_EQ(u.replies, concat(repeated("OK file continued", 3), repeated("OK file linked", 9)));
    EXPECT_EQ(u.endReply, "OK file closed");
    EXPECT_TRUE(isLink(track + "/big.bin"));
    EXPECT_EQ(linkTarget(track + "/big.bin"), local + "/big.bin");
    // A reply in step after the upload shows that the server took exactly the announced bytes from
    // the stream.
    EXPECT_EQ(c->reply("noop"), "OK ");
}

TEST_F(StoreCompare, IdenticalSmallFileIsLinkedAtItsEnd)
{
    const std::string data = pattern(200 * 1024, 2);
    writeFile(local + "/small.bin", data);
    // 200 KiB never fills the window, so all four chunks are answered "continued" and the link is
    // made at putFileEnd. The test has not created /dir, so the upload has to do that as well.
    Upload u = upload(*c, "/dir/small.bin", local + "/small.bin", data, 50 * 1024);
    EXPECT_EQ(u.replies, repeated("OK file continued", 4));
    EXPECT_EQ(u.endReply, "OK file closed");
    EXPECT_EQ(linkTarget(track + "/dir/small.bin"), local + "/small.bin");
}

TEST_F(StoreCompare, EarlyDifferenceStoresExactlyWhatWasSent)
{
    std::string data = pattern(300 * 1024, 3);
    writeFile(local + "/diff.bin", data);
    // XOR with a nonzero value is certain to change the byte. Position 5000 lies in the first
    // chunk, long before the window is full.
    data[5000] = static_cast<char>(data[5000] ^ 0x5a);
    Upload u = upload(*c, "/diff.bin", local + "/diff.bin", data, 64 * 1024);
    EXPECT_EQ(u.replies, repeated("OK file continued", 5));
    EXPECT_TRUE(isFile(track + "/diff.bin"));
    EXPECT_EQ(readFile(track + "/diff.bin"), data);
    // lstat looks at the entry itself, so the mode cannot come from a file behind a link.
    EXPECT_EQ(lstatOf(track + "/diff.bin").st_mode & 07777, 0600u);
    EXPECT_TRUE(server.waitForLog(local + "/diff.bin does not match"));
}

TEST_F(StoreCompare, DifferenceAfterTheWindowStillStoresEverything)
{
    std::string data = pattern(3 * window, 4);
    writeFile(local + "/late.bin", data);
    // The changed byte lies just past 2 MiB, in the fifth of six 512 KiB chunks. The first is
    // answered "continued", the second fills the window, chunks two to four are "linked", and the
    // last two are stored.
    data[2 * window + 12345] = static_cast<char>(data[2 * window + 12345] ^ 1);
    Upload u = upload(*c, "/late.bin", local + "/late.bin", data, 512 * 1024);
    // Linked replies while the bytes agree; the chunk with the difference and
    // those after it are stored.
    EXPECT_EQ(u.replies, concat(concat(repeated("OK file continued", 1), repeated("OK file linked", 3)),
                                repeated("OK file continued", 2)));
    EXPECT_TRUE(isFile(track + "/late.bin"));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(readFile(track + "/late.bin") == data) << "stored file differs from the upload";
}

// The bytes past the window were compared and dropped; should the upload
// differ later, they are read back from the local file. A local file that
// changed meanwhile cannot give them back: nothing wrong is stored.
TEST_F(StoreCompare, LocalFileChangedBehindTheWindowIsNotStoredWrongly)
{
    std::string data = pattern(3 * window, 6);
    const std::string path = local + "/moving.bin";
    writeFile(path, data);
    ASSERT_EQ(c->reply("putFileStart /moving.bin " + path), "OK file created");
    const size_t chunk = 512 * 1024;
    for (size_t at = 0; at < 2 * window; at += chunk)
        finalOf(withBytes(*c, "putFileContinue " + std::to_string(chunk), data.substr(at, chunk)));
    // Already compared: a byte past the window changes in the local file...
    std::string changed = data;
    // The four chunks sent so far cover 2 MiB. This byte lies in the second MiB, the part the
    // server has compared but no longer holds.
    changed[window + 777] = static_cast<char>(changed[window + 777] ^ 1);
    writeFile(path, changed);
    // ...and then the upload differs from it.
    std::string rest = data.substr(2 * window, chunk);
    // The first difference in the upload itself. It forces the server to turn from linking to
    // storing, and for that it needs the dropped part back from the local file.
    rest[0] = static_cast<char>(rest[0] ^ 1);
    EXPECT_EQ(finalOf(withBytes(*c, "putFileContinue " + std::to_string(chunk), rest)),
              "ERR the local file changed during the upload");
    // The refused chunk must still have been read from the connection; otherwise its bytes would
    // be taken for commands.
    EXPECT_EQ(c->reply("noop"), "OK ");
    EXPECT_FALSE(fileExists(track + "/moving.bin"));
}

TEST_F(StoreCompare, LocalFileLongerThanTheUploadIsNotLinked)
{
    const std::string data = pattern(3 * window, 5);
    writeFile(local + "/long.bin", data);
    // Each upload agrees with the local file up to its last byte, so only the length tells them
    // apart. 2 MiB ends after the server has begun to answer "linked", 1000 bytes end while the
    // window is still filling.
    for (size_t sent : {2 * window, size_t(1000)}) {
        std::string part = data.substr(0, sent);
        std::string name = "/long" + std::to_string(sent);
        upload(*c, name, local + "/long.bin", part, 256 * 1024);
        EXPECT_TRUE(isFile(track + name)) << sent;
        EXPECT_TRUE(readFile(track + name) == part) << sent;
    }
}

TEST_F(StoreCompare, ClientGoneWhileComparingKeepsWhatItSent)
{
    // Past the window: the part beyond it was only compared, never kept in
    // memory, and must still reach the session file.
    const std::string data = pattern(2 * window, 8);
    writeFile(local + "/drop.bin", data);
    // 1048576 + 300000 = 1348576 bytes, so the break comes after the window is full and in the
    // middle of the announced chunk.
    const std::string sent = data.substr(0, window + 300000);
    EXPECT_EQ(c->reply("putFileStart /drop.bin " + local + "/drop.bin"), "OK file created");
    // Announces all 2 MiB although less follows, so the server is still waiting for data when the
    // connection closes.
    c->send("putFileContinue " + std::to_string(data.size()));
    c->sendBytes(sent);
    c->close();
    ASSERT_TRUE(server.waitForLog("unexpected end of inStream")) << server.output();
    // The session is opened again only after the server has finished with the lost connection;
    // before that the file might not be completely written.
    ASSERT_TRUE(server.waitForLog("Server::~Server terminated"));

    auto again = loggedIn(server);
    // The interrupted file counts as a normal file of the session.
    EXPECT_EQ(joinLines(again->command("openSession cmp")), "HINT files 1\nHINT tracks 1\nOK \n");
    EXPECT_TRUE(isFile(track + "/drop.bin"));
    EXPECT_TRUE(readFile(track + "/drop.bin") == sent) << "stored " << readFile(track + "/drop.bin").size();
}

TEST_F(StoreCompare, PlainUploadWhenThereIsNothingToCompare)
{
    const std::string data = pattern(100 * 1024, 6);
    writeFile(local + "/same.bin", data);
    struct Case {
        const char* name;
        std::string localPath;
    } cases[] = {
        {"/nolocal", ""},
        {"/missing", local + "/does-not-exist"},
        {"/directory", local},
        {"/device", "/dev/zero"},
    };
    for (const Case& k : cases) {
        // The zeros are the same bytes that reading the device would give, so a comparison of
        // contents alone would find a match. The result must be a plain file all the same.
        std::string bytes = k.localPath == "/dev/zero" ? std::string(100 * 1024, '\0') : data;
        Upload u = upload(*c, k.name, k.localPath, bytes, 40 * 1024);
        // 100 KiB in chunks of 40 KiB makes three replies.
        EXPECT_EQ(u.replies, repeated("OK file continued", 3)) << k.name;
        EXPECT_TRUE(isFile(track + k.name)) << k.name;
        EXPECT_TRUE(readFile(track + k.name) == bytes) << k.name;
    }
    // Re-uploading a stored name as an identical local file replaces it by the link.
    Upload u = upload(*c, "/nolocal", local + "/same.bin", data, 40 * 1024);
    // The data is smaller than the window, so the link takes the place of the stored file when the
    // upload ends.
    EXPECT_EQ(linkTarget(track + "/nolocal"), local + "/same.bin");
}

// A client whose connection comes from 127.0.0.2: another machine as far as
// the server can tell.
class OtherAddressClient {
public:
    explicit OtherAddressClient(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in self = {};
        self.sin_family = AF_INET;
        // 0x7f000002 is 127.0.0.2. The port stays 0, which lets the system choose a free one.
        self.sin_addr.s_addr = htonl(0x7f000002);
        // Binding before connect sets the source address that the server sees. On failure `ok`
        // stays false, and the destructor still closes the socket.
        if (::bind(fd, reinterpret_cast<struct sockaddr*>(&self), sizeof self) != 0)
            return;
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ok = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~OtherAddressClient() { ::close(fd); }
    // To be checked before the first send, since the constructor has no other way to report a
    // failure.
    bool ok = false;
    void send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // write may take only part of the bytes, so the loop continues from where it stopped.
            // An error ends it without a report and shows up in the next reply.
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // The final reply of the next command.
    std::string final()
    {
        for (;;) {
            std::string line;
            char ch;
            // Reading one byte at a time takes nothing beyond the newline, so no buffer has to be
            // kept between calls.
            while (::read(fd, &ch, 1) == 1 && ch != '\n')
                line += ch;
            // Lines such as INFO or HINT are skipped. The empty line is accepted because a closed
            // connection yields one each time, and the loop would otherwise never end.
            if (line.empty() || line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0)
                return line;
        }
    }
    std::string command(const std::string& line, const std::string& bytes = "")
    {
        // The data follows the newline directly, as putFileContinue expects it.
        send(line + "\n" + bytes);
        return final();
    }

private:
    int fd = -1;
};

// The upload names a local file with identical content, which the tests above show being linked
// for a client on 127.0.0.1. The address is what makes the difference here.
TEST(StoreCompareRemote, ClientsFromOtherAddressesNeverLink)
{
    ServerInstance server;
    startServer(server);
    const std::string local = server.path("local.bin");
    const std::string data = pattern(200 * 1024, 7);
    writeFile(local, data);
    OtherAddressClient c(server.port());
    ASSERT_TRUE(c.ok);
    // Sent by hand because this client does not use ProtocolClient; without it the server would
    // treat the connection as a silent one and delay the greeting.
    c.send("TAVP\n");
    ASSERT_EQ(c.final(), "OK connected");
    EXPECT_EQ(c.command("setProtocol 4"), "OK ");
    EXPECT_EQ(c.command("login bob secret"), "OK LOGIN completed");
    EXPECT_EQ(c.command("newSession far"), "OK ");
    EXPECT_EQ(c.command("putFileStart /f " + local), "OK file created");
    EXPECT_EQ(c.command("putFileContinue " + std::to_string(data.size()), data), "OK file continued");
    EXPECT_EQ(c.command("putFileEnd 644 0"), "OK file closed");
    const std::string stored = server.path("spool/bob-far/track001/f");
    // Checked after putFileEnd, because a file smaller than the window would be linked only at
    // that point.
    EXPECT_TRUE(isFile(stored));
    EXPECT_TRUE(readFile(stored) == data);
}

}  // namespace
