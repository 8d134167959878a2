// Password guessing is slowed down by the address it comes from: client
// logins (the accounts file and PAM) and the configuration password of the
// web pages. The right password from another address is taken at once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "HttpClient.h"
#include "PamMatrix.h"
#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const attacker = "127.0.0.2";
const char* const neighbour = "127.0.0.3";

// The crypt hash (salt "Bd") of the password "secret".
const char* const account = "bob:Bd7yuoW2d3w:\n";

std::unique_ptr<ProtocolClient> greeted(const ServerInstance& server, const char* source)
{
    auto c = std::make_unique<ProtocolClient>(server.port(), true, source);
    auto lines = c->greeting(10);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines.back(), "OK connected");
    }
    EXPECT_EQ(c->reply("setProtocol 4"), "OK ");
    return c;
}

// Sends `tries` wrong logins at once and counts the replies that arrive
// within `seconds`; each is the reply of a wrong password.
int repliesWithin(ProtocolClient& c, const std::string& wrongLogin, int tries, int seconds, const std::string& refusal)
{
    std::string lines;
    for (int i = 0; i < tries; ++i)
        lines += wrongLogin + "\n";
    c.sendBytes(lines);
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int replies = 0;
    while (replies < tries) {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        auto line = c.readLine(static_cast<int>(left));
        if (!line)
            break;
        EXPECT_EQ(*line, refusal);
        ++replies;
    }
    return replies;
}

// A login from another address than the guessing one is answered at once.
void logsInAtOnce(const ServerInstance& server, const std::string& login)
{
    auto other = greeted(server, neighbour);
    auto start = Clock::now();
    EXPECT_EQ(other->reply(login, 10), "OK LOGIN completed");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Fifty wrong passwords from one address: the first few are answered at
// once, then each waits longer (a quarter second, doubling up to four), so
// that only a handful are answered in four seconds where all fifty took
// milliseconds. A second connection of that address does not get a try in
// between; the right password from another address is answered at once.
TEST(PasswordGuessing, WrongLoginsFromOneAddressAreSlowedTheRightOneFromAnotherIsNot)
{
    ServerInstance server;
    server.configLine("logLevel=4");
    writeFile(server.configDir() + "/accounts", account);
    server.start();
    auto guesser = greeted(server, attacker);
    // The guesser's tries are answered at 0.25, 0.75, 1.75 and 3.75 s after
    // the free ones, the next at 7.75 s. Five seconds end well inside that
    // wait, so that the second connection's try is sure to be more than the
    // longest delay away (right after one of the guesser's turns it would
    // be let in).
    int answered = repliesWithin(*guesser, "login bob guess", 50, 5, "ERR Invalid password.");
    EXPECT_GE(answered, 3);
    EXPECT_LE(answered, 10);
    auto second = greeted(server, attacker);
    EXPECT_EQ(second->reply("login bob secret", 10), "ERR Too many wrong passwords; try again later.");

    logsInAtOnce(server, "login bob secret");
    EXPECT_EQ(occurrences(server.output(), "failed passwords from 127.0.0.2: each further try from there waits longer"),
              1);
}

// The right password after a few wrong ones waits its turn, then resets the
// address: the next wrong ones are free again.
TEST(PasswordGuessing, TheRightPasswordResetsTheAddress)
{
    ServerInstance server;
    writeFile(server.configDir() + "/accounts", account);
    server.start();
    auto c = greeted(server, attacker);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c->reply("login bob guess", 10), "ERR Invalid password.");
    EXPECT_EQ(c->reply("login bob secret", 10), "OK LOGIN completed");
    auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c->reply("login bob guess", 10), "ERR Invalid password.");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));  // 7 s without the reset
}

TEST(PasswordGuessing, PamLoginsAreSlowedToo)
{
#ifdef DZ_SANITIZED
    GTEST_SKIP() << "pam_wrapper opens libpam with RTLD_DEEPBIND, which the sanitizer runtime refuses";
#endif
    ServerInstance server;
    PamMatrix pam(server, "alice:s3cret:dorizuver\n");
    server.configLine("logLevel=4");
    writeFile(server.configDir() + "/accounts", "");
    server.start();
    auto guesser = greeted(server, attacker);
    int answered = repliesWithin(*guesser, "login alice guess", 20, 3, "ERR Could not authenticate with PAM");
    EXPECT_GE(answered, 3);
    EXPECT_LE(answered, 8);
    logsInAtOnce(server, "login alice s3cret");
}

std::string post(const ServerInstance& server, const std::string& body, const char* source, int seconds = 15)
{
    return httpExchange(server.port(),
                        "POST /config/server.html HTTP/1.0\r\nHost: h\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body,
                        seconds, source);
}

// The configuration password, guessed one form after another: a handful of
// forms are answered in four seconds instead of thousands. The right
// password from another address saves at once.
TEST(PasswordGuessing, ConfigurationPasswordGuessesAreSlowed)
{
    ServerInstance server;
    server.configLine("logLevel=4");
    server.start();
    auto deadline = Clock::now() + std::chrono::seconds(4);
    int answered = 0;
    while (Clock::now() < deadline) {
        std::string page =
            post(server, "password=guess" + std::to_string(answered) + "&maxMBytesPerSession=321", attacker);
        ASSERT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
        EXPECT_NE(page.find("Invalid password"), std::string::npos);
        ++answered;
    }
    EXPECT_LE(answered, 10);
    auto start = Clock::now();
    std::string password = readFile(server.configDir() + "/password");
    std::string page = post(server, "password=" + password + "&maxMBytesPerSession=321", neighbour);
    EXPECT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(readFile(server.configFile()).find("maxMBytesPerSession=321"), std::string::npos);
    EXPECT_EQ(occurrences(server.output(), "failed passwords from 127.0.0.2: each further try from there waits longer"),
              1);
}

}  // namespace
