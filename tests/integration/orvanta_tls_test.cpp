// orvanta --tls against the real server's TLS port: a tree burned with the
// certificate pinned by its fingerprint (given on the command line or in
// the config file), the status over https, and every certificate the client
// cannot trust refused with exit 3 before a password goes out.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "ServerInstance.h"
#include "TempDir.h"
#include "orvanta_runner.h"

namespace {

struct TlsClientTest : ::testing::Test {
    ServerInstance server;
    TempDir data{"dz-orvanta-tls"};
    int tlsPort = ServerInstance::freePort();
    std::string fingerprint;

    void SetUp() override
    {
        std::string drivesim = "env " + server.shellEnvironment() + " " + ServerInstance::binary("drivesim");
        ASSERT_EQ(runShell(drivesim + " init --timescale 0"), 0);
        ASSERT_EQ(runShell(drivesim + " insert 1 CD-R"), 0);
        writeFile(server.configDir() + "/accounts", "bob:Bd7yuoW2d3w:\n");  // password "secret"
        server.configLine("tlsPortNo=" + std::to_string(tlsPort));
        server.configLine("ejectOnReservation=off");
        server.configLine("logLevel=5");
        server.start();
        ASSERT_TRUE(ServerInstance::waitForPort(tlsPort, 10));
        std::string log = server.output();
        const std::string label = ", fingerprint ";
        size_t at = log.find(label);
        ASSERT_NE(at, std::string::npos) << log;
        at += label.size();
        fingerprint = log.substr(at, log.find('\n', at) - at);
        ::mkdir(data.file("tree").c_str(), 0755);
        writeFile(data.file("tree/readme.txt"), "over TLS\n");
    }
};

TEST_F(TlsClientTest, BurnsATreeWithThePinnedFingerprint)
{
    Orvanta orvanta(tlsPort);
    RunResult r = orvanta.run({"--fingerprint", fingerprint, "burn", data.file("tree")});
    ASSERT_EQ(r.status, 0) << r.err << server.output();
    std::string sessions = readFile(server.path("log/sessions"));
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), '\n'), 1) << sessions;
    // The pin in lower case and without its colons is the same pin.
    std::string digits;
    for (char c : fingerprint.substr(7))
        if (c != ':')
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r = orvanta.run({"--fingerprint", "SHA256:" + digits, "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Writers:"), std::string::npos) << r.out;
}

TEST_F(TlsClientTest, TlsAndThePinFromTheConfigFile)
{
    Orvanta orvanta(tlsPort);
    writeFile(data.file("orvanta.conf"), "tls\nfingerprint = " + fingerprint + "\n");
    orvanta.env.push_back("ORVANTA_CONFIG=" + data.file("orvanta.conf"));
    RunResult r = orvanta.run({"sessions"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(server.waitForLog("login bob xxxx")) << server.output();
}

TEST_F(TlsClientTest, CertificatesItCannotTrustAreRefusedWithThree)
{
    Orvanta orvanta(tlsPort);
    std::string wrong = "SHA256:" + std::string(64, 'A');
    RunResult r = orvanta.run({"--fingerprint", wrong, "burn", data.file("tree")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("has the fingerprint " + fingerprint + ", not the pinned " + wrong + ": refused"),
              std::string::npos)
        << r.err;
    // A self-signed certificate is no certificate of the system's trust store.
    r = orvanta.run({"--tls", "sessions"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("the certificate of 127.0.0.1 is not trusted: self-signed certificate; its fingerprint is " +
                         fingerprint),
              std::string::npos)
        << r.err;
    // The plain port speaks no TLS.
    Orvanta plain(server.port());
    r = plain.run({"--fingerprint", fingerprint, "sessions"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("is it the server's TLS port?"), std::string::npos) << r.err;
    // No password went out and no session was made.
    EXPECT_EQ(server.output().find("login bob"), std::string::npos) << server.output();
    EXPECT_EQ(readFile(server.path("log/sessions")), "");
    // A pin that is no fingerprint is a usage error.
    r = orvanta.run({"--fingerprint", "SHA256:12:34", "sessions"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("a fingerprint is SHA256: and 64 hex digits"), std::string::npos) << r.err;
}

}  // namespace
