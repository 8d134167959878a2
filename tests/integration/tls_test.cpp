// The TLS port, spoken by Python's ssl module (tests/integration/
// tls_client.py) against the real server: the client protocol, a page and
// the browser client's WebSocket after the handshake; the certificate made
// at the first start and its fingerprint in the log; peers that do not
// speak TLS, or stop half way, closed without harm to the server.

#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "store_support.h"

using namespace storetest;

namespace {

std::string runClient(int port, const std::string& scenario, int& status, const std::string& argument = "")
{
    std::string script = std::string(DZ_SOURCE_DIR) + "/tests/integration/tls_client.py";
    return captureShell(
        "/usr/bin/python3 '" + script + "' " + std::to_string(port) + " " + scenario + " '" + argument + "' 2>&1",
        &status);
}

struct TlsServer {
    ServerInstance server;
    int tlsPort = ServerInstance::freePort();

    void start(std::vector<std::string> lines = {})
    {
        lines.push_back("tlsPortNo=" + std::to_string(tlsPort));
        startServer(server, lines);
        ASSERT_TRUE(ServerInstance::waitForPort(tlsPort, 10)) << server.output();
    }
    std::string run(const std::string& scenario, const std::string& argument = "")
    {
        int status = -1;
        std::string out = runClient(tlsPort, scenario, status, argument);
        EXPECT_EQ(status, 0) << out << server.output();
        EXPECT_NE(out.find("PASSED " + scenario), std::string::npos) << out;
        return out;
    }
};

// The "SHA256:AB:CD:..." text a line of out gives after `label `.
std::string after(const std::string& out, const std::string& label)
{
    size_t at = out.find(label);
    if (at == std::string::npos)
        return "";
    at += label.size();
    return out.substr(at, out.find('\n', at) - at);
}

TEST(TLS, ProtocolPagesAndWebSocketOverTheTlsPort)
{
    TlsServer t;
    t.start();
    // The certificate made at the first start, for the server's user alone.
    const std::string pem = t.server.path("etc/DORizuver-tls.pem");
    EXPECT_EQ(lstatOf(pem).st_mode & 07777, 0600u);
    EXPECT_EQ(lstatOf(pem).st_uid, ::geteuid());
    std::string log = t.server.output();
    EXPECT_NE(log.find("made a self-signed TLS certificate " + pem), std::string::npos) << log;
    std::string logged = after(log, "TLS certificate " + pem + ", fingerprint ");

    std::string out = t.run("switch");
    EXPECT_NE(out.find("version TLSv1.3"), std::string::npos) << out;
    // What a client sees is what the log told the administrator.
    EXPECT_EQ(after(out, "fingerprint "), logged);
    EXPECT_EQ(logged.size(), 7u + 32 * 3 - 1) << logged;
    EXPECT_EQ(readFile(t.server.path("spool/bob-tls/track001/big.bin")).size(), 200000u);
    t.run("page");
    t.run("websocket");
    t.run("old");
    // A silent client is a client of the line protocol here as well.
    t.run("protocol");

    // The plain port is as it was.
    auto c = loggedIn(t.server);
    EXPECT_EQ(c->reply("noop"), "OK ");
    EXPECT_NE(t.server.output().find("peerName <127.0.0.1>"), std::string::npos);
}

TEST(TLS, TheCertificateIsKeptAcrossStarts)
{
    TlsServer t;
    t.start();
    std::string first = after(t.server.output(), ", fingerprint ");
    ASSERT_EQ(t.server.stop(), 0);
    t.server.start();
    ASSERT_TRUE(ServerInstance::waitForPort(t.tlsPort, 10));
    std::string log = t.server.output();
    EXPECT_EQ(log.find("made a self-signed"), log.rfind("made a self-signed")) << log;
    EXPECT_EQ(after(log.substr(log.rfind("TLS certificate ")), ", fingerprint "), first);
}

// Started as root, the server makes the certificate before it becomes its
// user, and gives the file to that user.
TEST(TLS, TheCertificateBelongsToTheServersUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the server as another user";
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TlsServer t;
    ::chmod(t.server.dir().c_str(), 0755);
    writeFile(t.server.configDir() + "/config-root", "user=nobody\ngroup=nogroup\n");
    t.start();
    const std::string pem = t.server.path("etc/DORizuver-tls.pem");
    EXPECT_EQ(lstatOf(pem).st_mode & 07777, 0600u);
    EXPECT_EQ(lstatOf(pem).st_uid, nobody->pw_uid);
    EXPECT_TRUE(t.server.waitForLog("uid = " + std::to_string(nobody->pw_uid)));
    int status = -1;
    std::string out = runClient(t.tlsPort, "page", status);
    EXPECT_EQ(status, 0) << out;
}

TEST(TLS, ConfiguredCertificateAndKey)
{
    TlsServer t;
    const std::string cert = t.server.path("etc/site.crt"), key = t.server.path("etc/site.key");
    int status = -1;
    std::string made =
        captureShell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=burner.example -days 30 -keyout '" + key +
                         "' -out '" + cert + "' 2>&1",
                     &status);
    ASSERT_EQ(status, 0) << made;
    std::string fingerprint = captureShell("openssl x509 -noout -fingerprint -sha256 -in '" + cert + "'");
    t.start({"tlsCertificate=" + cert, "tlsKey=" + key});
    std::string out = t.run("switch");
    EXPECT_EQ("sha256 Fingerprint=" + after(out, "fingerprint SHA256:") + "\n", fingerprint);
    EXPECT_NE(t.server.output().find("TLS certificate " + cert + ", fingerprint SHA256:"), std::string::npos);
    EXPECT_FALSE(isFile(t.server.path("etc/DORizuver-tls.pem")));
}

TEST(TLS, AKeyThatDoesNotFitStopsTheStart)
{
    TlsServer t;
    const std::string cert = t.server.path("etc/site.crt"), key = t.server.path("etc/other.key");
    captureShell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=a -days 30 -keyout /dev/null -out '" + cert +
                 "' 2>&1; openssl genrsa -out '" + key + "' 2048 2>&1");
    t.server.configLine("tlsCertificate=" + cert);
    t.server.configLine("tlsKey=" + key);
    t.server.configLine("tlsPortNo=" + std::to_string(t.tlsPort));
    t.server.writeConfig();
    int status = -1;
    std::string out = captureShell(
        "env " + t.server.shellEnvironment() + " '" + ServerInstance::binary("DORizuver") + "' --fg --stdout 2>&1",
        &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("cannot use the TLS key " + key), std::string::npos) << out;
}

TEST(TLS, OffUnlessConfigured)
{
    ServerInstance server;
    startServer(server);
    auto c = loggedIn(server);
    EXPECT_EQ(server.output().find("TLS"), std::string::npos) << server.output();
    EXPECT_FALSE(isFile(server.path("etc/DORizuver-tls.pem")));
}

TEST(TLS, PeersThatDoNotSpeakTlsAreClosed)
{
    TlsServer t;
    t.server.setEnv("DORizuverTLSHandshakeTimeout", "2");
    t.server.setEnv("DORizuverHTTPTimeout", "3");
    t.start();
    t.run("plain");
    std::string out = t.run("half");
    t.run("silent");
    EXPECT_TRUE(t.server.waitForLog("TLS handshake with 127.0.0.1 failed: timeout", 10, 2)) << t.server.output();
    EXPECT_NE(t.server.output().find("TLS handshake with 127.0.0.1 failed: no TLS"), std::string::npos);
    // Closed by the handshake's own time, not the browser's or the silent
    // client's.
    double took = std::stod(after(out, "closed after "));
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 8);
    EXPECT_TRUE(t.server.running());
    t.run("switch");
    // The web server's time for a request holds over TLS as well.
    took = std::stod(after(t.run("slowrequest"), "closed after "));
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 8);
}

TEST(TLS, HandshakesCountAgainstTheAddresssPlaces)
{
    TlsServer t;
    t.start();
    t.run("crowd");
    EXPECT_TRUE(t.server.waitForLog("too many connections waiting at once from 127.0.0.1: TLS closed"))
        << t.server.output();
}

// Broken records of many shapes on the accept path; the server lives on
// and still shakes hands.
TEST(TLS, ProbeOfTheAcceptPath)
{
    TlsServer t;
    t.server.setEnv("DORizuverTLSHandshakeTimeout", "2");
    t.start();
    t.run("probe", "36");
    EXPECT_TRUE(t.server.running());
}

}  // namespace
