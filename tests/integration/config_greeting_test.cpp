// A configuration error keeps clients out until it is mended; a good
// configuration greets them with the default greeting text.

#include <gtest/gtest.h>

#include <unistd.h>

#include "ProtocolClient.h"
#include "ServerInstance.h"

namespace {

std::string hostName()
{
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    return host;
}

TEST(ConfigGreeting, BadLineRefusesClientsWithTheConfigurationError)
{
    ServerInstance server;
    server.configLine("maxOpenConnections=many");
    server.start();
    ProtocolClient client(server.port());
    std::vector<std::string> lines = client.greeting();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ERR Server Configuration Error - see http://" + hostName() + ":" +
                                std::to_string(server.port()) + "/ for details")
        << joinLines(lines);
    EXPECT_TRUE(client.closedByPeer());
}

TEST(ConfigGreeting, GoodConfigurationGreetsNormally)
{
    ServerInstance server;
    server.configLine("organization=Test Lab");
    server.start();
    ProtocolClient client(server.port());
    std::vector<std::string> lines = client.greeting();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK connected") << joinLines(lines);
    // The greeting file did not exist; the server wrote its default text.
    std::string all = joinLines(lines);
    EXPECT_NE(all.find("INFO Welcome to DORizuver."), std::string::npos) << all;
    EXPECT_EQ(all.find("This is the contents of"), std::string::npos) << all;
    EXPECT_TRUE(fileExists(server.configDir() + "/password"));
}

}  // namespace
