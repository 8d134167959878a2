// The web pages of a running server: what users and clients chose shows as
// text, /status.json tells what the page tells, the status port sends
// browsers on, a posted form reaches the configuration file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

// The same session name twice: as a browser would see it if it were not escaped, and
// percent-encoded as the protocol takes it.
const char* const scriptName = "<script>alert(1)</script>";
const char* const scriptNameEncoded = "%3Cscript%3Ealert(1)%3C%2Fscript%3E";

// Reads the password from the server's configuration directory; the tests here do not write that
// file themselves. The text goes into the form just as it was read.
std::string passwordOf(const ServerInstance& server) { return readFile(server.configDir() + "/password"); }

TEST(WebPages, ChosenNamesShowAsTextAndJsonTellsTheSame)
{
    ServerInstance server;
    // The crypt hash (salt "Bd") of the password "secret".
    writeFile(server.configDir() + "/accounts", "bob:Bd7yuoW2d3w:\n");
    server.start();
    ProtocolClient client(server.port());
    ASSERT_EQ(client.greeting().back(), "OK connected");
    ASSERT_EQ(client.reply("setProtocol 4"), "OK ");
    ASSERT_EQ(client.reply("login bob secret"), "OK LOGIN completed");
    ASSERT_EQ(client.reply(std::string("newSession ") + scriptNameEncoded), "OK ");

    std::string page = httpGet(server.port(), "/status.html");
    ASSERT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
    EXPECT_EQ(page.find(scriptName), std::string::npos) << "the session name reached the page as markup";
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;"), std::string::npos) << page;

    std::string json = httpBody(httpGet(server.port(), "/status.json"));
    EXPECT_NE(json.find("\"names\": [\"bob-\\u003cscript\\u003ealert(1)\\u003c_script\\u003e\"]"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"connections\": {\"open\": 1,"), std::string::npos) << json;
    EXPECT_NE(page.find(">Connections</td><td bgcolor=\"#FFFFFF\">1</td>"), std::string::npos);
}

TEST(WebPages, StatusPortSendsBrowsersToTheMainPort)
{
    ServerInstance server;
    int statusPort = ServerInstance::freePort();
    server.configLine("statusPortNo=" + std::to_string(statusPort));
    server.start();
    ASSERT_TRUE(ServerInstance::waitForPort(statusPort, 10));
    // The Host header names a port that is neither of the server's. The redirect has to keep the
    // host name and put the main port in place of 8080.
    std::string answer = httpExchange(statusPort, "GET /status.html HTTP/1.0\r\nHost: myhost:8080\r\n\r\n");
    // The Server header follows directly after the port, so the requested path is not part of the
    // new location.
    EXPECT_EQ(answer.substr(0, answer.find("\r\nServer:")),
              "HTTP/1.0 301 Moved Permanently\r\nLocation: http://myhost:" + std::to_string(server.port()));
}

TEST(WebPages, PostedFormChangesTheFileOnlyWithThePassword)
{
    ServerInstance server;
    server.start();
    std::string before = readFile(server.configFile());
    std::string page = httpPost(server.port(), "/config/server.html", "password=wrong&maxMBytesPerSession=321");
    EXPECT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
    EXPECT_NE(page.find("Invalid password"), std::string::npos);
    EXPECT_EQ(readFile(server.configFile()), before);

    page =
        httpPost(server.port(), "/config/server.html", "password=" + passwordOf(server) + "&maxMBytesPerSession=321");
    EXPECT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
    EXPECT_NE(readFile(server.configFile()).find("maxMBytesPerSession=321"), std::string::npos);
    EXPECT_NE(page.find("POST /config/server.html"), std::string::npos) << "the page shows what the save did";
}

}  // namespace

namespace {

// The server runs as another user than the one owning its configuration
// file, as after an administrator wrote the file as root: a save it cannot
// write says so on the page and in the log.
TEST(WebPages, SaveThatCannotWriteTheFileSaysSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the server as root and let it become nobody";
    ServerInstance server;
    server.logToFile();
    writeFile(server.configDir() + "/config-root", "user=nobody\ngroup=nogroup\n");
    for (const char* dir : {"spool", "log", "projects", "export", "sim"})
        ASSERT_EQ(runShell("chown -R nobody:nogroup '" + server.path(dir) + "'"), 0);
    ASSERT_EQ(runShell("chmod 755 '" + server.dir() + "'"), 0);
    server.start();
    std::string before = readFile(server.configFile());
    std::string page =
        httpPost(server.port(), "/config/server.html", "password=" + passwordOf(server) + "&maxMBytesPerSession=321");
    EXPECT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
    EXPECT_EQ(readFile(server.configFile()), before);
    std::string reason = "Cannot write " + server.configFile();
    EXPECT_NE(page.find("The configuration was not saved: " + reason), std::string::npos) << httpBody(page);
    EXPECT_TRUE(server.waitForLog("The configuration was not saved: " + reason, 5));
}

// The start-page rules one after the other: without the Swing library the
// browser learns that, whatever else is missing.
TEST(WebPages, TheStartPageOfOldBrowsersNamesTheMissingLibrary)
{
    ServerInstance server;
    server.start();
    std::string page = httpGet(server.port(), "/Quillet/4netscape.html");
    ASSERT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
    EXPECT_NE(page.find("<h1>A library is missing</h1>"), std::string::npos) << page;
    // The plug-in pages still explain what they lack.
    page = httpGet(server.port(), "/Quillet/4pluginRSA.html");
    EXPECT_NE(page.find("<h1>The client program is not installed</h1>"), std::string::npos) << page;
}

// The About page lists the tools the configuration uses, no others.
TEST(WebPages, TheAboutPageListsTheToolsInUse)
{
    struct Case {
        std::vector<std::string> lines;
        bool mpg123, ogg123, sox;
    } cases[] = {
        {{"MP3decoding=off", "oggDecoding=off"}, false, false, true},
        {{"MP3decoding=on", "oggDecoding=on"}, true, true, true},
        {{"audioCDSupport=off", "MP3decoding=on", "oggDecoding=on"}, false, false, false},
    };
    for (const Case& k : cases) {
        ServerInstance server;
        std::string trace;
        for (const std::string& l : k.lines) {
            server.configLine(l);
            trace += l + " ";
        }
        SCOPED_TRACE(trace);
        server.start();
        std::string page = httpGet(server.port(), "/about.html");
        ASSERT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
        EXPECT_EQ(page.find(">mpg123</a>") != std::string::npos, k.mpg123) << page;
        EXPECT_EQ(page.find(">ogg123</a>") != std::string::npos, k.ogg123) << page;
        EXPECT_EQ(page.find(">sox</a>") != std::string::npos, k.sox) << page;
        EXPECT_NE(page.find(">mkisofs</a>"), std::string::npos) << page;
    }
}

}  // namespace
