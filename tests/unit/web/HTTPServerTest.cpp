/*
 * Runs the web server against real loopback connections and checks its pages, forms, status output
 * and client start files. The fixture copies the program's pages into a temporary directory and
 * loads a test configuration. Its exchange method then serves one connection on a second thread
 * while the test reads the answer. Configuration, history, writer status and the kept start
 * arguments are shared within the process, so tests that change static limits or the status table
 * put them back. Two tests at the end need no fixture: one decodes form bodies, the other checks
 * the redirect of the separate status server.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Loopback.h"
#include "ServerInstance.h"
#include "TempDir.h"
#include "base/Socket.h"
#include "config/Config.h"
#include "burn/WriterStatus.h"
#include "records/History.h"
#include "web/HTTPServer.h"
#include "web/PageContext.h"
#include "web/StatusServer.h"

namespace {

// A TCP client on the loopback network, from a chosen source address.
int connectFrom(const char* source, int port)
{
    int fd = connectLoopback(port, source);
    // An EXPECT, because a gtest ASSERT cannot be used in a function that returns a value.
    EXPECT_GE(fd, 0) << "cannot connect from " << source << " to port " << port;
    return fd;
}

// Sets up a complete server directory for each test. Requests go through get or exchange, and
// exceptions that leave the server are collected in errors.
class WebServer : public ::testing::Test {
protected:
    TempDir root{"dz-web"};
    // Has to stay below root, because members are initialised in the order of their declaration.
    std::string http = root.file("http");

    void SetUp() override
    {
        for (const char* d : {"etc", "spool", "log", "http"})
            ::mkdir(root.file(d).c_str(), 0755);
        // Works on a copy, so that tests can add, replace and delete pages. The "/." copies the
        // content of the directory, not the directory itself.
        runShell("cp -r '" + std::string(DZ_SOURCE_DIR) + "/http/.' '" + http + "/'");
        // Later tests rely on these values: port 4711 in links and redirects, 800 in the server
        // form, and anonymousUse as an unchecked box.
        std::string text = "portNo=4711\nsimulation=on\nhttpDir=" + http + "\nspoolDir=" + root.file("spool") +
                           "\nlogDir=" + root.file("log") + "\nmaxMBytesPerSession=800\nanonymousUse=off\n";
        Config::loadForTest(String(root.file("etc").c_str()), String(text.c_str()));
        config().showFileValuesInEditor();
    }

    // Sends the request from `source` and returns the whole response.
    std::string exchange(const std::string& request, const char* source = "127.0.0.1", bool close = true)
    {
        int port = 0;
        std::unique_ptr<ServerSocket> listening;
        // A port found free may be taken as a connection's own port before
        // it is bound (other tests connect all the time): then another one.
        for (int attempt = 0; !listening && attempt < 20; ++attempt) {
            port = ServerInstance::freePort();
            try {
                listening = std::make_unique<ServerSocket>(port, 1);
            } catch (const Exception&) {
            }
        }
        EXPECT_TRUE(listening) << "no port to listen on";
        // EXPECT_TRUE does not leave the method, so this return keeps the null pointer from being
        // used below.
        if (!listening)
            return "";
        ServerSocket& listener = *listening;
        int client = connectFrom(source, port);
        // The connection is already complete in the listening queue, so the client can write
        // before the server accepts. The request has to fit into the socket buffers, as nobody
        // reads it yet.
        EXPECT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // Closing only the sending side tells the server that no more input follows, while the
        // answer can still come back.
        if (close)
            ::shutdown(client, SHUT_WR);
        // The server needs its own thread: a page larger than the socket buffers would block its
        // writing until this side reads.
        std::thread serverSide([&] {
            std::unique_ptr<Socket> socket = listener.accept();
            // An exception that left the thread function would end the whole test program, so its
            // text is kept for the test instead.
            try {
                HTTPServer(*socket).run();
            } catch (const Exception& e) {
                errors += e.what();
            }
            // With close off, the sending side stays open until the server has finished, so the
            // server cannot take an end of input for the end of a body.
            if (!close)
                ::shutdown(client, SHUT_WR);
        });
        std::string response = readToEnd(client);
        // The lambda refers to local variables, so the thread must end before they go. Joining
        // also makes errors readable without a race.
        serverSide.join();
        ::close(client);
        return response;
    }
    std::string get(const std::string& uri, const std::string& headers = "", const char* source = "127.0.0.1")
    {
        // The Host port 8080 is neither the port in use nor the configured one, so a test can tell
        // where a port in the answer came from.
        return exchange("GET " + uri + " HTTP/1.0\r\nHost: myhost:8080\r\n" + headers + "\r\n", source);
    }
    static std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }
    static std::string body(const std::string& response)
    {
        size_t end = response.find("\r\n\r\n");
        // The 4 skips the empty line behind the headers. A response without that line counts as
        // having no body.
        return end == std::string::npos ? "" : response.substr(end + 4);
    }
    std::string errors;
};

TEST_F(WebServer, RequestsAndAnswers)
{
    writeFile(http + "/README", "read me");
    writeFile(http + "/data.bin", "xx");
    // A path that climbs out with ".." or lacks the leading slash gets the built-in error, while a
    // merely missing page gets a page of its own. POST to a page outside the configuration is not
    // implemented, just like the unknown method PUT.
    struct Case {
        const char* request;
        const char* status;
        const char* contains;
    } cases[] = {
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "<h1>Error 404: Not Found</h1>"},
        {"GET index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "Error 404"},
        {"GET /missing.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "<h1>Page not found</h1>"},
        {"PUT / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented", "<h1>Error 501: Not Implemented</h1>"},
        {"POST /status.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 501 Not Implemented", "Error 501"},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Welcome to DORizuver"},
        {"GET /README HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Content-Type: text/plain\r\n\r\nread me"},
        {"GET /data.bin HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Content-Type: application/octet-stream\r\n"},
        {"GET /default.css HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Content-Type: text/css\r\n"},
        {"GET /status.json HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Content-Type: application/json\r\n"},
        {"GET /config/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "<h1>Configuration</h1>"},
    };
    for (const Case& c : cases) {
        std::string response = exchange(c.request);
        EXPECT_EQ(statusLine(response), c.status) << c.request;
        EXPECT_NE(response.find(c.contains), std::string::npos) << c.request << response;
        EXPECT_NE(response.find("Server: DORizuver/2.6.6\r\nConnection: close\r\n"), std::string::npos);
    }
    // An answer can look right although the server threw afterwards; this catches that.
    EXPECT_EQ(errors, "");
}

TEST_F(WebServer, HeadSendsTheHeadersOfGetOnly)
{
    // One plain file and two pages put together by the server, so both ways of answering are
    // covered.
    for (const char* uri : {"/default.css", "/status.html", "/about.html"}) {
        std::string full = get(uri);
        std::string head = exchange(std::string("HEAD ") + uri + " HTTP/1.0\r\nHost: myhost:8080\r\n\r\n");
        EXPECT_EQ(body(head), "") << uri;
        // The comparison is exact, up to and including the empty line, so the headers must not
        // differ between two requests for the same page.
        EXPECT_EQ(head, full.substr(0, full.find("\r\n\r\n") + 4)) << uri;
    }
}

TEST_F(WebServer, StatusPageIsHomeWithoutIndex)
{
    ::unlink((http + "/index.html").c_str());
    // Without index.html the root shows the status page, with its writer marker replaced and its
    // texts translated.
    std::string page = get("/");
    EXPECT_EQ(statusLine(page), "HTTP/1.0 200 OK");
    EXPECT_NE(page.find("id=\"writers\""), std::string::npos);
    EXPECT_EQ(page.find("<!-- writers -->"), std::string::npos);
    EXPECT_EQ(page.find("<i18n>"), std::string::npos);
}

TEST_F(WebServer, RecentJobsNewestFirstAsManyAsConfigured)
{
    config().setForTest("historyLength", "5");
    // More jobs than the page may show, with sizes from 1000 to 12000 KB.
    for (int i = 1; i <= 12; ++i)
        history().add("20261221", "01:00:00", "ann@10.0.0.1", i * 1000, String("OK job ").append(i));
    // The number is read back and not assumed, because the history may already hold jobs when this
    // test starts.
    int newest = history().newest(1)[0].number;
    std::string page = get("/status.html");
    size_t at = 0;
    for (int n = newest; n > newest - 5; --n) {
        std::string row = "<tr><td bgcolor=\"#FFFFFF\" data-label=\"No\">" + std::to_string(n) + "</td>";
        // Each search starts at the row found before, so a job in the wrong place is reported as
        // missing.
        size_t found = page.find(row, at);
        ASSERT_NE(found, std::string::npos) << "job " << n << " missing or out of order";
        at = found;
    }
    EXPECT_EQ(page.find("<tr><td bgcolor=\"#FFFFFF\" data-label=\"No\">" + std::to_string(newest - 5) + "</td>"),
              std::string::npos);
    EXPECT_NE(page.find("OK job 12"), std::string::npos);
    // With 5 of 12 jobs shown, 8 to 12 appear and 7 is the first left out. The "<" makes the text
    // match only as a whole.
    EXPECT_EQ(page.find("OK job 7<"), std::string::npos);
    // 12000 / 1024 is 11.7, and the fraction is dropped.
    EXPECT_NE(page.find(">11 MB<"), std::string::npos) << "12000 KB shows as 11 MB";
}

TEST_F(WebServer, WritersShowTheirStateFromTheStatusTable)
{
    Config& c = config();
    c.writerCount = 2;
    c.writers[0].displayName = "SIMUL W1";
    c.writers[0].mediaList = "CD-R, CD-RW";
    c.writers[1].displayName = "SIMUL <W2>";
    c.writers[1].mediaList = "DVD+R";
    // Slots count from 0 like config().writers, so slot 1 belongs to the writer shown as number 2.
    // Slot 0 is left alone and has to appear as free.
    writerStatus().slot(1).state = writerWriting;
    writerStatus().slot(1).percentDone = 37;
    std::string page = get("/status.html");
    std::string json = body(get("/status.json"));
    // Both answers are already stored, so the shared state can be put back before the checks.
    writerStatus().resetAll();
    c.writerCount = 0;
    EXPECT_NE(page.find(">SIMUL W1</td><td bgcolor=\"#FFFFFF\" data-label=\"Media\">CD-R, CD-RW</td>"
                        "<td bgcolor=\"#FFFFFF\" data-label=\"State\" class=\"state\">free</td>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find(">SIMUL &lt;W2&gt;</td>"), std::string::npos);
    EXPECT_NE(page.find(">writing (cdrecord)</td>"), std::string::npos);
    EXPECT_NE(page.find("<progress max=\"100\" value=\"37\">37%</progress>"), std::string::npos);
    EXPECT_NE(json.find("\"number\": 2, \"name\": \"SIMUL \\u003cW2\\u003e\", \"media\": \"DVD+R\", "
                        "\"state\": \"writing\", \"stateCode\": 4, \"percentDone\": 37, \"medium\": \"CD-R\""),
              std::string::npos)
        << json;
}

TEST_F(WebServer, RefreshIntervalPointsAtTheConfiguredPort)
{
    std::string page = get("/status.html?interval=30");
    // The host is taken from the request, but the port from portNo, so 8080 turns into 4711. The
    // interval is used both as the delay and in the address, which keeps the refresh going.
    EXPECT_NE(page.find("<head>\n<noscript><meta http-equiv=\"Refresh\" content=\"30; "
                        "url=http://myhost:4711/status.html?interval=30\"></noscript>"),
              std::string::npos)
        << page;
    EXPECT_EQ(get("/status.html").find("http-equiv=\"Refresh\""), std::string::npos);
}

TEST_F(WebServer, SharedPartsAndMarkers)
{
    writeFile(http + "/bare.html", "plain @VERSION@ @PRODUCT@ <i18n>Date</i18n>");
    // A page that asks for no shared parts is sent without header and footer, yet its product,
    // version and text markers are still replaced.
    EXPECT_EQ(body(get("/bare.html")), "plain 2.6.6 DORizuver Date");
    std::string page = get("/about.html");
    EXPECT_NE(page.find("<!DOCTYPE HTML PUBLIC"), std::string::npos);
    EXPECT_NE(page.find("<title>DORizuver - About</title>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"top\">"), std::string::npos) << "header part missing";
    EXPECT_NE(page.find("<div class=\"foot\">DORizuver 2.6.6"), std::string::npos) << "footer part missing";
    EXPECT_NE(page.find("bgcolor=\"#B4BED0\""), std::string::npos) << "colour from the catalogue";
}

TEST_F(WebServer, GermanPagesForGermanBrowsers)
{
    // The Accept-Language header alone makes the difference; the same address without it gives the
    // English page below.
    std::string page = get("/", "Accept-Language: de-DE,de;q=0.9,en;q=0.5\r\n");
    EXPECT_NE(page.find("Willkommen bei DORizuver"), std::string::npos);
    EXPECT_NE(page.find(">Konfiguration</a>"), std::string::npos);
    EXPECT_NE(get("/").find("Welcome to DORizuver"), std::string::npos);
}

TEST_F(WebServer, ConfigurationMarkers)
{
    // Covers a known setting, a name that is no setting, and the password, followed by one
    // checkbox that is off and one that is on.
    writeFile(http + "/config/t.html",
              "<p>@portNo@ @no@such@ @password@.</p>\n<!-- anonymousUse -->\n<!-- showUsers -->");
    std::string page = body(get("/config/t.html"));
    // An unknown name stays as written, and the password marker becomes empty instead of showing
    // its value.
    EXPECT_NE(page.find("<p>4711 @no@such@ .</p>"), std::string::npos) << page;
    // Browsers send nothing for an unchecked box, so the hidden field in front of it supplies
    // "off".
    EXPECT_NE(
        page.find(
            "<input type=\"hidden\" name=\"anonymousUse\" value=\"off\"><input type=\"checkbox\" "
            "name=\"anonymousUse\" id=\"anonymousUse\" value=\"on\"> <label for=\"anonymousUse\">anonymousUse</label>"),
        std::string::npos)
        << page;
    EXPECT_NE(
        page.find("id=\"showUsers\" value=\"on\" checked=\"checked\"> <label for=\"showUsers\">showUsers</label>"),
        std::string::npos);
    // Outside the configuration pages the markers stay as they are.
    writeFile(http + "/t.html", "<p>@portNo@</p>");
    EXPECT_EQ(body(get("/t.html")), "<p>@portNo@</p>");
}

TEST_F(WebServer, HostHeaderIsEscaped)
{
    // The value would close an attribute and start a script if the page took it over unchanged.
    std::string page = exchange("GET /Quillet/ HTTP/1.0\r\nHost: \"><script>x</script>\r\n\r\n");
    EXPECT_EQ(page.find("<script>x"), std::string::npos);
    EXPECT_NE(page.find("&quot;&gt;&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << page;
}

// The tests do not set a password, so the one in the configuration directory is read when it is
// needed.
std::string passwordOf(const std::string& etc) { return readFile(etc + "/password"); }

TEST_F(WebServer, PostedFormNeedsThePassword)
{
    // Kept to compare the whole file, which shows that a refused form writes nothing at all.
    std::string before = readFile(root.file("etc/config"));
    std::string form = "password=wrong&maxMBytesPerSession=123";
    std::string response = exchange(
        "POST /config/server.html HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    // A wrong password is still answered with 200; the refusal appears only in the page.
    EXPECT_EQ(statusLine(response), "HTTP/1.0 200 OK");
    EXPECT_EQ(readFile(root.file("etc/config")), before);
    EXPECT_NE(response.find("<font color=\"#FF0000\">Invalid password</font>"), std::string::npos);
    // The refused 123 must not stay behind in the form either, so the page shows 800 again.
    EXPECT_NE(get("/config/server.html").find("value=\"800\""), std::string::npos) << "editor reset to the file";

    // The same change with the right password, together with a checkbox setting, reaches the file.
    form = "password=" + passwordOf(root.file("etc")) + "&maxMBytesPerSession=123&showUsers=off";
    response = exchange("POST /config/server.html HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
                        "\r\n\r\n" + form);
    EXPECT_EQ(statusLine(response), "HTTP/1.0 200 OK");
    std::string after = readFile(root.file("etc/config"));
    EXPECT_NE(after.find("maxMBytesPerSession=123"), std::string::npos) << after;
    EXPECT_NE(after.find("showUsers=off"), std::string::npos) << after;
    EXPECT_EQ(response.find(passwordOf(root.file("etc"))), std::string::npos) << "the password is never echoed";
    EXPECT_EQ(errors, "");
}

TEST_F(WebServer, SupportFormClearsAWarningOnlyWithThePassword)
{
    // Puts a warning of level 50 in place, which the form below can clear.
    config().reportProblem(50, "Spool directory nearly full", "/config/error/help.html");
    std::string form = "password=wrong";
    std::string response = exchange(
        "POST /config/support.html HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_NE(response.find("Nothing was changed: the password was not accepted."), std::string::npos) << response;
    EXPECT_NE(response.find("Server Configuration Warning"), std::string::npos);
    // The level is checked as well as the page, so the warning is known to be still in force and
    // not just still displayed.
    EXPECT_EQ(config().getProblemLevel(), 50);

    form = "password=" + passwordOf(root.file("etc"));
    response = exchange("POST /config/support.html HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
                        "\r\n\r\n" + form);
    EXPECT_NE(response.find("<h1>Support</h1>"), std::string::npos);
    EXPECT_EQ(response.find("Server Configuration Warning"), std::string::npos) << response;
    // Level 0 means no problem, as after a faultless load.
    EXPECT_EQ(config().getProblemLevel(), 0);
}

TEST_F(WebServer, WriterSpeedsOnTheConfigurationPage)
{
    // The fixture sets none of the settings checked below, so the fields show their default
    // values, such as 8 for defaultSpeed.
    std::string page = body(get("/config/writers.html"));
    EXPECT_NE(page.find("<th>DVD+RW</th></tr>\n"), std::string::npos);
    EXPECT_EQ(page.find("<!-- writers -->"), std::string::npos);
    EXPECT_NE(page.find("name=\"useBurnFree\" id=\"useBurnFree\" value=\"on\""), std::string::npos);
    EXPECT_NE(page.find("name=\"defaultSpeed\" id=\"defaultSpeed\" value=\"8\""), std::string::npos) << page;
    EXPECT_NE(page.find("name=\"retrySpoiledCopies\" id=\"retrySpoiledCopies\" value=\"0\""), std::string::npos)
        << page;
}

TEST_F(WebServer, FormBodiesAreBoundedInSizeAndTime)
{
    std::string before = readFile(root.file("etc/config"));
    // Only three bytes follow, so the refusal comes from the announced length and not from the
    // amount received.
    std::string response = exchange("POST /config/server.html HTTP/1.0\r\nContent-Length: 100000\r\n\r\nx=1");
    EXPECT_EQ(statusLine(response), "HTTP/1.0 413 Request Entity Too Large");

    // This limit is static and holds for every server in the process, so it is set back to 10000
    // right after the request.
    HTTPServer::bodyTimeoutMilliseconds = 300;
    auto start = std::chrono::steady_clock::now();
    std::string form = "password=" + passwordOf(root.file("etc")) + "&maxMBytesPerSession=5";
    // Announces 500 bytes, sends fewer and keeps the connection open, so only the time limit can
    // end the wait.
    response = exchange("POST /config/server.html HTTP/1.0\r\nContent-Length: 500\r\n\r\n" + form, "127.0.0.1", false);
    auto waited = std::chrono::steady_clock::now() - start;
    HTTPServer::bodyTimeoutMilliseconds = 10000;
    EXPECT_EQ(response, "");
    // Far below the normal 10 seconds, so passing means that the shortened limit was the one
    // applied.
    EXPECT_LT(waited, std::chrono::seconds(5));
    // The password was right, yet an incomplete form must not change anything.
    EXPECT_EQ(readFile(root.file("etc/config")), before);
}

TEST_F(WebServer, WebStartArgumentsOnlyForTheSameClient)
{
    // The part behind "?" is split at "&" into arguments and remembered for the client's address.
    std::string first = get("/Quillet/Quillet.jnlp?a&</argument><x>");
    EXPECT_NE(first.find("Content-Type: application/x-java-jnlp-file"), std::string::npos);
    // The markup in the second argument is escaped so that it cannot end its element, and the
    // server's name without the port comes last.
    std::string expected =
        "<argument>a</argument>\n\t\t<argument>&lt;/argument&gt;&lt;x&gt;</argument>\n\t\t"
        "<argument>server=myhost</argument>";
    // This request has no arguments of its own; it gets those stored by the one before, from the
    // same address.
    EXPECT_NE(get("/Quillet/Quillet.jnlp").find(expected), std::string::npos);
    // Another loopback address stands for another client, which gets only the server argument.
    std::string other = get("/Quillet/Quillet.jnlp", "", "127.0.0.2");
    EXPECT_EQ(other.find("<argument>a</argument>"), std::string::npos);
    EXPECT_NE(other.find("<argument>server=myhost</argument>"), std::string::npos);
    // Arguments older than their freshness are not handed out any more.
    WebStart::freshSeconds = -1;
    // With a limit of -1 even arguments stored a moment ago are too old, so no waiting is needed.
    std::string late = get("/Quillet/Quillet.jnlp");
    WebStart::freshSeconds = 19;
    EXPECT_EQ(late.find("<argument>a</argument>"), std::string::npos);
    // Each address keeps its own; the oldest address is dropped when too
    // many started together.
    get("/Quillet/Quillet.jnlp?b", "", "127.0.0.2");
    EXPECT_NE(get("/Quillet/Quillet.jnlp", "", "127.0.0.2").find("<argument>b</argument>"), std::string::npos);
    for (int i = 0; i < WebStart::keptClients; ++i)
        WebStart::store(String(("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200)).c_str()), "c");
    EXPECT_EQ(get("/Quillet/Quillet.jnlp", "", "127.0.0.2").find("<argument>b</argument>"), std::string::npos);
    std::string page = "<argument>x</argument>";
    // The stored argument goes in front of the existing one, and with an empty host no server
    // argument is added.
    WebStart::insert(String("10.0.1.55"), page, String());
    EXPECT_EQ(page, "<argument>c</argument>\n\t\t<argument>x</argument>");
}

TEST_F(WebServer, ClientStartPagesExplainWhatIsMissing)
{
    // The archive for this page is not there yet, so the client is sent to a page that explains
    // it.
    EXPECT_EQ(clientStartPage(String(http.c_str()), "/Quillet/4pluginRSA.html"), "/Quillet/4pluginRSA/info.html");
    // The first rule has changed the page: the second does not see it.
    EXPECT_EQ(clientStartPage(String(http.c_str()), "/Quillet/4netscape.html"), "/Quillet/4netscape/swing.html");
    // Both the archive and the file named after the version are put in place before the page
    // itself is returned. Empty files will do.
    writeFile(http + "/Quillet/4pluginRSA/Quillet.jar", "");
    writeFile(http + "/Quillet/4pluginRSA/version-2.6.6", "");
    EXPECT_EQ(clientStartPage(String(http.c_str()), "/Quillet/4pluginRSA.html"), "/Quillet/4pluginRSA.html");
    EXPECT_EQ(clientStartPage(String(http.c_str()), "/Quillet/4netscape.html"), "/Quillet/4netscape/swing.html");
    // The server applies the same rule: the requested address stays, but the explaining page is
    // what it sends.
    EXPECT_NE(get("/Quillet/4netscape.html").find("<h1>A library is missing</h1>"), std::string::npos);
}

TEST(Form, Decoding)
{
    // Pairs end up on lines of their own, and CR LF or a lone CR becomes one line feed. A plus
    // sign turns into a blank, but a plus written as %2b stays a plus. The two bytes of %C3%A4
    // give two underscores, and an incomplete %4 is left as it is.
    struct Case {
        const char* body;
        const char* decoded;
    } cases[] = {
        {"a=1&b=2", "a=1\nb=2"}, {"name=two+words", "name=two words"}, {"p=%41%2b%3D", "p=A+="}, {"p=%C3%A4", "p=__"},
        {"p=%4", "p=%4"},        {"a=1\r\nb=2\rc=3", "a=1\nb=2\nc=3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeForm(c.body, static_cast<int>(std::strlen(c.body))), c.decoded) << c.body;
}

TEST(StatusServerTest, RedirectsToTheMainPortWithoutThePath)
{
    int port = ServerInstance::freePort();
    // The thread takes over the server object. Nothing here stops it, so it keeps its port after
    // the test.
    ASSERT_EQ(Thread::start(std::make_unique<StatusServer>(port, 4711)), 0);
    // The server binds its port on its own thread, so connecting at once could come too early.
    ASSERT_TRUE(ServerInstance::waitForPort(port, 10));
    // With or without a port in the Host header, the redirect has to be the same.
    for (const char* host : {"myhost:8080", "myhost"}) {
        int fd = connectFrom("127.0.0.1", port);
        std::string request = std::string("GET /status.html HTTP/1.0\r\nHost: ") + host + "\r\n\r\n";
        ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        ::shutdown(fd, SHUT_WR);
        std::string response = readToEnd(fd);
        ::close(fd);
        // Comparing everything before the Server header proves that nothing follows the port, so
        // the requested path was dropped.
        EXPECT_EQ(response.substr(0, response.find("\r\nServer:")),
                  "HTTP/1.0 301 Moved Permanently\r\nLocation: http://myhost:4711")
            << host;
    }
}

}  // namespace
