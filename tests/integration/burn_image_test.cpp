// createImage through the real server and the real genisoimage: the image the
// client receives sector by sector is the one mkisofs builds for the session,
// files the client holds itself come as announcements, and the transfer
// limit stops the stream with its message.

#include <cstring>
#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

constexpr size_t sectorSize = 2048;

struct Stream {
    std::vector<std::string> lines;    // every line but the sector status lines
    std::vector<std::string> sectors;  // the raw sectors, in order
    std::vector<std::string> held;     // "N name" of each 702 line
    std::vector<size_t> heldAt;        // how many sectors came before each 702
    std::string final;
};

Stream receiveImage(ProtocolClient& c)
{
    Stream s;
    c.send("createImage");
    while (auto line = c.readLine(60)) {
        if (line->rfind("701 sector ", 0) == 0) {
            auto bytes = c.readBytes(sectorSize, 60);
            if (!bytes)
                break;
            s.sectors.push_back(*bytes);
            continue;
        }
        if (line->rfind("702 ", 0) == 0) {
            s.held.push_back(line->substr(4));
            s.heldAt.push_back(s.sectors.size());
            continue;
        }
        s.lines.push_back(*line);
        if (ProtocolClient::isFinal(*line)) {
            s.final = *line;
            break;
        }
    }
    return s;
}

void uploadTree(ProtocolClient& c)
{
    EXPECT_EQ(c.reply("newSession image"), "OK ");
    EXPECT_EQ(c.reply("setVolumeID TESTVOL"), "OK ");
    EXPECT_EQ(c.reply("setJoliet"), "OK ");
    EXPECT_EQ(c.reply("setRockRidge"), "OK ");
    EXPECT_EQ(finalOf(withBytes(c, "putFile /a%20b.txt 5 644 1000000000", "hello")), "OK file stored");
    // A name beyond ASCII, stored as Latin-1 for this mkisofs.
    EXPECT_EQ(finalOf(withBytes(c, "putFile /caf%E9.txt 4 644 1000000000", "cafe")), "OK file stored");
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(finalOf(withBytes(c, "putFile /d%C3%A9j%C3%A0/big.bin 300000 600 1100000000", big)), "OK file stored");
    // A file the client keeps: 5000 bytes, so the image holds it in three sectors.
    EXPECT_EQ(c.reply("putDummy /held.bin 5000 644 1200000000 local%2Fheld.bin"), "OK dummy created");
}

}  // namespace

TEST(ImageCreation, StreamEqualsTheImageMkisofsWrites)
{
    ServerInstance server;
    startServer(server, {"mkisofsInternalPath=/usr/bin/genisoimage"});
    auto c = loggedIn(server);
    uploadTree(*c);
    const std::string track = server.path("spool/bob-image/track001");
    std::string arguments =
        "-disable-deep-relocation -input-charset iso8859-1 -joliet -follow-links -full-iso9660-filenames "
        "-rational-rock -verbose -gui -volid TESTVOL -p 'DORizuver Pro 2.6.6' -P other";
    // Rock Ridge records carry access times, and the first read of a fresh
    // upload moves them: read the tree once before either image is built.
    ASSERT_EQ(runShell("cd '" + track + "' && genisoimage " + arguments + " -o /dev/null . 2>/dev/null"), 0);
    Stream s = receiveImage(*c);
    ASSERT_EQ(s.final, "OK cdrecord success") << joinLines(s.lines);
    EXPECT_EQ(s.lines[0], "HINT writer reserved");
    EXPECT_EQ(s.lines[1], "HINT CD detected");
    EXPECT_EQ(s.lines[2], "HINT making image");
    bool mkisofsLines = false;
    for (const std::string& l : s.lines)
        mkisofsLines |= l.rfind("MKISOFS ", 0) == 0;
    EXPECT_TRUE(mkisofsLines) << joinLines(s.lines);

    // The same tree through genisoimage directly, with the server's arguments
    // (the publisher differs: it carries the job's start time).
    TempDir out("image-direct");
    std::string direct = out.file("direct.iso");
    ASSERT_EQ(runShell("cd '" + track + "' && genisoimage " + arguments + " -o '" + direct + "' . 2>/dev/null"), 0);
    std::string image = readFile(direct);
    ASSERT_EQ(image.size() % sectorSize, 0u);

    // Walk the direct image as the server should have sent it.
    size_t sent = 0;
    size_t heldSeen = 0;
    for (size_t i = 0; i < image.size() / sectorSize; ++i) {
        std::string sector = image.substr(i * sectorSize, sectorSize);
        if (sector.rfind("///... 5000 ", 0) == 0) {
            ASSERT_LT(heldSeen, s.held.size());
            EXPECT_EQ(s.held[heldSeen], "5000 local/held.bin");
            EXPECT_EQ(s.heldAt[heldSeen], sent);
            ++heldSeen;
            i += (5000 - 1) / sectorSize;  // the file's other sectors are not sent
            continue;
        }
        ASSERT_LT(sent, s.sectors.size());
        // Sectors 16 and 17 are the volume descriptors with the publisher
        // and the creation time.
        if (i != 16 && i != 17) {
            EXPECT_TRUE(s.sectors[sent] == sector) << "sector " << i;
        }
        ++sent;
    }
    EXPECT_EQ(heldSeen, 1u);
    EXPECT_EQ(sent, s.sectors.size());
    EXPECT_EQ(c->reply("noop"), "OK ");
}

TEST(ImageCreation, TransferLimitStopsTheStream)
{
    ServerInstance server;
    startServer(server, {"mkisofsInternalPath=/usr/bin/genisoimage", "transferLimitMB=0"});
    auto c = loggedIn(server);
    uploadTree(*c);
    Stream s = receiveImage(*c);
    EXPECT_EQ(s.final, "ERR The transfer of image files is currently limited by the owner of the server to 0 MB!");
    EXPECT_TRUE(s.sectors.empty());
    EXPECT_EQ(c->reply("noop"), "OK ");
}

TEST(ImageCreation, EmptySessionAndNoSession)
{
    ServerInstance server;
    startServer(server, {"mkisofsInternalPath=/usr/bin/genisoimage"});
    auto c = loggedIn(server);
    EXPECT_EQ(c->reply("createImage"), "ERR no open session");
    EXPECT_EQ(c->reply("newSession empty"), "OK ");
    EXPECT_EQ(c->reply("createImage"), "ERR empty session");
}
