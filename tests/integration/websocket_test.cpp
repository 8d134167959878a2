// The client protocol over a WebSocket on the server's port, spoken by
// Python's websockets library (tests/integration/websocket_client.py): the
// same commands, uploads, records and limits as over TCP, the image's
// sectors as binary frames, and the page's origin checked.

#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

// Runs one scenario of the Python client; its output, with the exit status.
std::string runClient(ServerInstance& server, const std::string& scenario, int& status,
                      const std::string& argument = "")
{
    std::string script = std::string(DZ_SOURCE_DIR) + "/tests/integration/websocket_client.py";
    return captureShell("/usr/bin/python3 '" + script + "' " + std::to_string(server.port()) + " " + scenario + " '" +
                            argument + "' 2>&1",
                        &status);
}

TEST(WebSocket, UploadsAndRecordsAsOverTcp)
{
    ServerInstance server;
    startServer(server);
    int status = -1;
    std::string out = runClient(server, "session", status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("PASSED session"), std::string::npos) << out;

    const std::string track = server.path("spool/bob-web/track001");
    // Without useUTF8 a name's characters up to U+00FF are stored as one byte each.
    EXPECT_EQ(readFile(track + "/docs/Gr\xFC\xDF"
                               "e a.txt"),
              "hello world");
    std::string block;
    for (int i = 0; i < 70000; ++i)
        block += static_cast<char>(i % 251);
    EXPECT_EQ(readFile(track + "/docs/sub/big.bin"), block + "end");
    EXPECT_EQ(lstatOf(track + "/docs/sub/big.bin").st_mode & 07777, 0600u);
    // The log tells the same story as for a TCP client: the connection's
    // start with the browser's address, its commands, its end, and the
    // bytes it uploaded in the connects record.
    EXPECT_TRUE(server.waitForLog("Server::~Server terminated"));
    std::string log = server.output();
    EXPECT_NE(log.find("peerName <127.0.0.1> port = "), std::string::npos) << log;
    EXPECT_NE(log.find("command: <newSession web>"), std::string::npos) << log;
    EXPECT_NE(log.find("login bob xxxx"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /protocol HTTP/1.1\" 101"), std::string::npos) << log;
    std::string connects = readFile(server.path("log/connects"));
    EXPECT_NE(connects.find("70014"), std::string::npos) << connects;
}

TEST(WebSocket, ImageSectorsComeAsBinaryFrames)
{
    ServerInstance server;
    startServer(server);
    const std::string image = server.path("web.iso");
    int status = -1;
    std::string out = runClient(server, "image", status, image);
    ASSERT_EQ(status, 0) << out;
    std::string listing = captureShell("isoinfo -R -f -i '" + image + "' 2>/dev/null");
    EXPECT_NE(listing.find("/readme.txt"), std::string::npos) << listing;
    EXPECT_EQ(captureShell("isoinfo -R -i '" + image + "' -x /readme.txt 2>/dev/null"), "image bytes\n");
}

TEST(WebSocket, AnotherSitesPageIsRefused)
{
    ServerInstance server;
    startServer(server);
    int status = -1;
    std::string out = runClient(server, "refused", status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(server.waitForLog("WebSocket refused: 403 Forbidden (Origin <http : //evil.example>)"));
    // No connection object was made for them.
    EXPECT_EQ(server.output().find("Server::Server started"), std::string::npos);
}

TEST(WebSocket, CountsAgainstMaxOpenConnections)
{
    ServerInstance server;
    startServer(server, {"maxOpenConnections=1"});
    auto tcp = loggedIn(server);
    int status = -1;
    std::string out = runClient(server, "full", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(tcp->reply("noop"), "OK ");
}

TEST(WebSocket, UnmaskedFrameClosesWithProtocolError)
{
    ServerInstance server;
    startServer(server);
    int status = -1;
    std::string out = runClient(server, "unmasked", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(server.waitForLog("WebSocket: frame from the client without a mask"));
    EXPECT_TRUE(server.waitForLog("Server::~Server terminated"));
}

}  // namespace
