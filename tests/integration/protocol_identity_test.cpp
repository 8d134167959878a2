// Accounts, the account programs, login, PAM, newAccount and the anonymous
// gate, through the real server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <sys/stat.h>

#include "PamMatrix.h"
#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"

namespace {

// Runs an account program (DIZididev or VOVozururo) on the instance's
// accounts file with `input` on standard input.
std::string accountProgram(const ServerInstance& server, const std::string& name, const std::string& args,
                           const std::string& input, int* status)
{
    // The input is printf's format string: callers write \\n in C++ and printf turns it into a
    // line end. A percent sign or a single quote in the input would break the command. The
    // variable before the program name points it at this instance's configuration directory.
    std::string cmd = "printf '" + input + "' | DORizuverConfigDir='" + server.configDir() + "' '" +
                      ServerInstance::binary(name) + "' " + args;
    return captureShell(cmd, status);
}

// The account programs find the same file through the configuration directory, so a test can
// change accounts from outside while the server uses them.
std::string accountsFile(const ServerInstance& server) { return server.configDir() + "/accounts"; }

// Takes the whole greeting off the connection before the first command, since replies are matched
// to commands by their order alone.
void greet(ProtocolClient& c)
{
    auto lines = c.greeting();
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "OK connected") << joinLines(lines);
}

TEST(ProtocolIdentity, LoginAgainstAccountsWrittenByTheAccountProgram)
{
    ServerInstance server;
    server.configLine("logLevel=4");
    // The file has to exist, even if empty: the program reports an error when it cannot open it.
    writeFile(accountsFile(server), "");
    int status = -1;
    std::string out = accountProgram(server, "VOVozururo", "alice", "s3cret\\n", &status);
    EXPECT_EQ(status, 0);
    // The prompt alone, without an error text after it, is the output of a successful run.
    EXPECT_EQ(out, "Enter password for alice: ");
    // An account of the older hash form (crypt with salt "KW" of "secret"),
    // one with an empty third field after others, and a line without hash.
    std::string text = readFile(accountsFile(server));
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << "clear password stored";
    // The line written by the program stands between two others, so it must be found in any place.
    // ghost has an empty hash, which must not let anyone in.
    writeFile(accountsFile(server), "ghost::x\n" + text + "bob:Bd7yuoW2d3w:\n");
    server.start();

    ProtocolClient c(server.port());
    greet(c);
    // Needed for the refusals below: without it the server speaks protocol 1, where a login is
    // answered OK unchecked.
    EXPECT_EQ(c.reply("setProtocol 3"), "OK ");
    // Besides wrong passwords, the cases cover a wrong number of arguments, which is an error in
    // the command and not a failed login.
    const std::pair<const char*, const char*> cases[] = {
        {"login alice s3cret", "OK LOGIN completed"},
        {"login bob secret", "OK LOGIN completed"},
        {"login alice wrong", "ERR Invalid password."},
        {"login bob wrong", "ERR Invalid password."},
        // An id that is not there gets the same reply as a wrong password,
        // so that the replies do not list the accounts.
        {"login ghost x", "ERR Invalid password."},
        {"login nobody s3cret", "ERR Invalid password."},
        {"login alice", "ERR error in command"},
        {"login alice s3cret extra", "ERR error in command"},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(c.reply(line), expected) << line;
    // the password is decoded like every argument
    EXPECT_EQ(c.reply("login alice s3\\cret"), "OK LOGIN completed");
    EXPECT_EQ(c.reply("setProtocol 4"), "OK ");
    // %63 is the letter "c", so the decoded password is the right one.
    EXPECT_EQ(c.reply("login alice s3%63ret"), "OK LOGIN completed");
    // The same text was accepted under protocol 3, which drops the backslash. Protocol 4 keeps it
    // as a character of the password, and the login fails.
    EXPECT_EQ(c.reply("login alice s3\\cret"), "ERR Invalid password.");
    EXPECT_EQ(c.reply("quit"), "OK ");
    // Waits for the last line of this connection, so that the log is complete before it is
    // searched for texts that must not be there.
    ASSERT_TRUE(server.waitForLog("connection terminated by client"));
    std::string log = server.output();
    // The command is logged with the password replaced by xxxx.
    EXPECT_NE(log.find("login alice xxxx"), std::string::npos) << log;
    // The log keeps the difference for the administrator.
    EXPECT_NE(log.find("login refused for nobody from 127.0.0.1: unknown user"), std::string::npos) << log;
    EXPECT_NE(log.find("login refused for alice from 127.0.0.1: password does not match"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "password in the log";
    // "wrong" was sent as a password in the refused logins, so this shows that refused passwords
    // stay out of the log too. The server's own messages must not use that word, or the check
    // would fail.
    EXPECT_EQ(log.find("wrong"), std::string::npos) << "password in the log";
}

TEST(ProtocolIdentity, AccountProgramsChangeAddAndFail)
{
    ServerInstance server;
    writeFile(accountsFile(server), "");
    int status = -1;
    // Without a user id the program prints its usage and ends before it asks for anything.
    std::string out = accountProgram(server, "DIZididev", "", "", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Usage: " + ServerInstance::binary("DIZididev") + " <userid>\n");

    out = accountProgram(server, "VOVozururo", "carl", "first\\n", &status);
    EXPECT_EQ(status, 0) << out;
    // VOVozururo adds accounts and does not overwrite one. The id is looked up after the password
    // has been read, so the prompt comes before the error.
    out = accountProgram(server, "VOVozururo", "carl", "again\\n", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Enter password for carl: ID already in use.\n");
    // Ids the server could never use as a directory or accounts field are
    // refused before a password is asked for, and nothing is written.
    std::string before = readFile(accountsFile(server));
    // The last name carries its own quotes for the shell. The expected output has no prompt, which
    // shows that the check comes first.
    for (const char* bad : {"..", ".", "a/b", "'/etc'"}) {
        out = accountProgram(server, "VOVozururo", bad, "pw\\n", &status);
        EXPECT_EQ(status, 1) << bad;
        EXPECT_EQ(out, "invalid user name\n") << bad;
    }
    EXPECT_EQ(readFile(accountsFile(server)), before);
    // DIZididev changes the password of an account that exists and does not create a missing one.
    out = accountProgram(server, "DIZididev", "nobody", "x\\n", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Enter new password for nobody: Unknown user.\n");
    // Passwords are read as lines of at most 19 characters.
    out = accountProgram(server, "DIZididev", "carl", "abcdefghijklmnopqrstuvwxyz\\n", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Enter new password for carl: ");

    server.start();
    ProtocolClient c(server.port());
    greet(c);
    EXPECT_EQ(c.reply("setProtocol 3"), "OK ");
    // The first password of carl no longer works, since the change replaced it.
    EXPECT_EQ(c.reply("login carl first"), "ERR Invalid password.");
    // The program kept the first 19 of the 26 letters, a to s. The server compares the password as
    // it was sent, so all 26 letters fail and exactly those 19 succeed.
    EXPECT_EQ(c.reply("login carl abcdefghijklmnopqrstuvwxyz"), "ERR Invalid password.");
    EXPECT_EQ(c.reply("login carl abcdefghijklmnopqrs"), "OK LOGIN completed");

    // Without an accounts file the programs report it.
    TempDir empty("dz-noaccounts");
    // Built by hand because accountProgram() takes the directory from a server, and this one has
    // to lack the accounts file.
    std::string cmd =
        "printf 'x\\n' | DORizuverConfigDir='" + empty.path() + "' '" + ServerInstance::binary("VOVozururo") + "' dora";
    out = captureShell(cmd, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "Enter password for dora: Cannot open " + empty.path() + "/accounts.\n");
}

TEST(ProtocolIdentity, ProtocolOneLoginDoesNotLogIn)
{
    ServerInstance server;
    writeFile(accountsFile(server), "");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    // Nothing is checked with the old protocol: even an unknown user is answered OK.
    EXPECT_EQ(c.reply("login nobody whatever"), "OK LOGIN completed");
    // Despite the OK above, the connection counts as not logged in, so commands that need a user
    // are refused.
    EXPECT_EQ(c.reply("saveProject p"), "ERR Not logged in.");
    EXPECT_EQ(c.reply("changePassword x"), "ERR Not logged in.");
}

TEST(ProtocolIdentity, AnonymousGate)
{
    ServerInstance server;
    server.configLine("anonymousUse=off");
    writeFile(accountsFile(server), "bob:Bd7yuoW2d3w:\n");
    server.start();
    ProtocolClient c(server.port());
    // Read directly instead of with greet(), because its lines are needed for the check that
    // anonymousUse is not offered.
    auto greeting = c.greeting();
    for (const std::string& l : greeting)
        EXPECT_NE(l, "HINT anonymousUse");
    // The empty line and the unknown command get this reply as well, not their usual errors: the
    // gate comes before the command is looked at.
    for (const char* refused : {"noop", "list", "setSpeed 4", "newSession", "", "noSuchCommand"})
        EXPECT_EQ(c.reply(refused), "ERR Anonymous use is not permitted.") << refused;
    // What a client says about itself and its protocol is allowed before the login. The last entry
    // also switches to protocol 3, so the login further down is really checked.
    for (const char* allowed : {"client x", "vm", "system Linux 6.1", "user 1000 bob", "setProtocol 3"})
        EXPECT_EQ(c.reply(allowed), "OK ") << allowed;
    // user derived a name, but that is no login
    EXPECT_EQ(c.reply("noop"), "ERR Anonymous use is not permitted.");
    // A refused upload still takes its bytes off the connection.
    c.sendBytes("putFile a 11 644 0\nnoop\nnoop\nx");
    // The 11 announced bytes are "noop", "noop" and "x" with two line ends: 5 + 5 + 1. Had they
    // been left on the connection, the noops would be read as commands and draw refusals of their
    // own.
    EXPECT_EQ(c.readUntilFinal().back(), "ERR Anonymous use is not permitted.");
    // The five bytes of this upload are "noop" and its line end, which must not run as a command
    // either.
    c.sendBytes("putTrack wav 5\nnoop\n");
    EXPECT_EQ(c.readUntilFinal().back(), "ERR Anonymous use is not permitted.");
    c.sendBytes("putFileContinue 3\nab\n");
    EXPECT_EQ(c.readUntilFinal().back(), "ERR Anonymous use is not permitted.");
    // A reply left over from the refused uploads would be read here in place of the OK, so this
    // also proves that each upload had a single answer.
    EXPECT_EQ(c.reply("login bob secret"), "OK LOGIN completed");
    EXPECT_EQ(c.reply("noop"), "OK ");
}

TEST(ProtocolIdentity, ChangePassword)
{
    ServerInstance server;
    server.configLine("logLevel=4");
    // bob has a mail address in the third field and ann has none, to show that a change keeps the
    // other field and the other line.
    writeFile(accountsFile(server), "bob:Bd7yuoW2d3w:bob@example.org\nann:Bd7yuoW2d3w:\n");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    EXPECT_EQ(c.reply("setProtocol 3"), "OK ");
    EXPECT_EQ(c.reply("login bob secret"), "OK LOGIN completed");
    EXPECT_EQ(c.reply("changePassword"), "ERR error in command");
    EXPECT_EQ(c.reply("changePassword n3wpass"), "OK ");
    std::string text = readFile(accountsFile(server));
    // The new hash begins with "$", unlike the old one. [^:]+ cannot run past the end of the
    // field, so the address has to follow directly, and ann's line must be unchanged.
    EXPECT_TRUE(std::regex_search(text, std::regex("^bob:\\$[^:]+:bob@example.org\nann:Bd7yuoW2d3w:\n$"))) << text;

    ProtocolClient d(server.port());
    greet(d);
    EXPECT_EQ(d.reply("setProtocol 4"), "OK ");
    // The server was not restarted: the changed file counts for the next login.
    EXPECT_EQ(d.reply("login bob secret"), "ERR Invalid password.");
    EXPECT_EQ(d.reply("login bob n3wpass"), "OK LOGIN completed");

    // The account disappears while bob is logged in: nothing changes, OK.
    writeFile(accountsFile(server), "ann:Bd7yuoW2d3w:\n");
    // d is still logged in as bob although his line is gone. The change finds no line to replace
    // and must not add one.
    EXPECT_EQ(d.reply("changePassword other"), "OK ");
    EXPECT_EQ(readFile(accountsFile(server)), "ann:Bd7yuoW2d3w:\n");

    EXPECT_EQ(d.reply("quit"), "OK ");
    // The quit came from d, the connection that sent the last change, so its lines are in the log
    // before the search.
    ASSERT_TRUE(server.waitForLog("connection terminated by client"));
    std::string log = server.output();
    EXPECT_NE(log.find("changePassword xxxx"), std::string::npos) << log;
    EXPECT_EQ(log.find("n3wpass"), std::string::npos) << "password in the log";
}

// A mail program that records its arguments and its input, and fails for
// recipients that contain "fail".
std::string fakeMail(const TempDir& dir)
{
    // The program gets a directory of its own, which can be put on PATH without the files that it
    // writes.
    std::string bin = dir.file("bin");
    ::mkdir(bin.c_str(), 0755);
    // Writes each argument on a line of its own, so that the borders between arguments can be
    // checked, and appends, so that several mails add up. The test for "fail" comes last: a mail
    // that fails is recorded too.
    std::string script =
        "#!/bin/sh\n"
        "out='" +
        dir.path() +
        "'\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$out/args\"\n"
        "cat >> \"$out/body\"\n"
        "case \"$*\" in *fail*) exit 1;; esac\n"
        "exit 0\n";
    writeFile(bin + "/mail", script);
    ::chmod((bin + "/mail").c_str(), 0755);
    // Returns the directory and not the program, since the caller puts it at the front of PATH.
    return bin;
}

TEST(ProtocolIdentity, NewAccountMailsAGeneratedPassword)
{
    TempDir mailDir("dz-mail");
    std::string bin = fakeMail(mailDir);
    ServerInstance server;
    // The directory stands first, so the server finds this mail program before a real one; the
    // rest of PATH is kept for the other tools. It has to be set before the start, because a
    // process gets its environment when it is started.
    server.setEnv("PATH", bin + ":" + std::getenv("PATH"));
    writeFile(accountsFile(server), "");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    EXPECT_EQ(c.reply("newAccount carol"), "ERR error in command");
    EXPECT_EQ(c.reply("newAccount carol carol@example.org"), "OK added");
    // The "--" ends the options, so an address that begins with a dash cannot be taken for one.
    EXPECT_EQ(readFile(mailDir.file("args")), "-s\nOrvanta Account\n--\ncarol@example.org\n");
    std::smatch m;
    // A named string and not a temporary, because the match results point into it.
    std::string body = readFile(mailDir.file("body"));
    // The generated password has eight capital letters. It is taken from the mail because the
    // accounts file holds no more than its hash.
    ASSERT_TRUE(std::regex_match(body, m, std::regex("User: carol, Password: ([A-Z]{8})\n"))) << body;
    std::string password = m[1];
    std::string text = readFile(accountsFile(server));
    EXPECT_TRUE(std::regex_match(text, std::regex("carol:\\$[^:]+:carol@example.org\n"))) << text;
    EXPECT_EQ(text.find(password), std::string::npos);

    // The second address is different, so it is the id that has to be unique.
    EXPECT_EQ(c.reply("newAccount carol other@example.org"), "ERR ID already in use.");

    // A mail that cannot be sent takes the account back.
    EXPECT_EQ(c.reply("newAccount dave dave@fail.example"), "ERR Sending an eMail to dave@fail.example failed.");
    // text was read after carol was added: dave's line is gone again and carol's is untouched.
    EXPECT_EQ(readFile(accountsFile(server)), text);

    // Turns on percent decoding for the names below.
    EXPECT_EQ(c.reply("setProtocol 4"), "OK ");
    // %5C is a backslash, %0A a line end and %2F a slash; they are refused after decoding just
    // like the plain characters. A colon or a line end would break up the lines of the accounts
    // file, and a line end in the address could add a header to the mail.
    const std::pair<const char*, const char*> refused[] = {
        {"newAccount log a@b", "ERR reserved user name"},
        {"newAccount sessions a@b", "ERR reserved user name"},
        {"newAccount my.log a@b", "ERR reserved user name"},
        {"newAccount x.vlog a@b", "ERR reserved user name"},
        {"newAccount a-b a@b", "ERR invalid user name"},
        {"newAccount a:b a@b", "ERR invalid user name"},
        {"newAccount a/b a@b", "ERR invalid user name"},
        {"newAccount a%5Cb a@b", "ERR invalid user name"},
        {"newAccount a%0Ab a@b", "ERR invalid user name"},
        {"newAccount a%2Fb a@b", "ERR invalid user name"},
        {"newAccount eve a@b%0ABcc:%20x@y", "ERR invalid eMail address"},
        {"newAccount a..b a@b", "ERR invalid user name"},
    };
    for (const auto& [line, expected] : refused)
        EXPECT_EQ(c.reply(line), expected) << line;
    EXPECT_EQ(readFile(accountsFile(server)), text);
    // only carol's and dave's mails were attempted
    EXPECT_EQ(readFile(mailDir.file("args")),
              "-s\nOrvanta Account\n--\ncarol@example.org\n-s\nOrvanta Account\n--\ndave@fail.example\n");

    // The password from the mail is the one that was stored, which closes the circle from
    // newAccount to login.
    EXPECT_EQ(c.reply("login carol " + password), "OK LOGIN completed");
}

TEST(ProtocolIdentity, NewAccountRefusedWhenAccountsAreManaged)
{
    ServerInstance server;
    server.configLine("managedAccounts=on");
    writeFile(accountsFile(server), "");
    server.start();
    ProtocolClient c(server.port());
    greet(c);
    // Nothing was mailed or stored: the refusal comes from the configuration, although id and
    // address are valid.
    EXPECT_EQ(c.reply("newAccount carol carol@example.org"), "ERR Ask the admin for an account!");
    EXPECT_EQ(readFile(accountsFile(server)), "");
}

TEST(ProtocolIdentity, PamLoginThroughPamWrapper)
{
#ifdef DZ_SANITIZED
    // Ends the test at this point; the lines below are still compiled but do not run.
    GTEST_SKIP() << "pam_wrapper opens libpam with RTLD_DEEPBIND, which the sanitizer runtime refuses";
#endif
    ServerInstance server;
    // Set up before the start, so that the server comes up with PAM. The string describes the one
    // user that PAM knows here.
    PamMatrix pam(server, "alice:s3cret:dorizuver\n");
    server.configLine("logLevel=4");
    // With no accounts in the file, a successful login can come from PAM alone.
    writeFile(accountsFile(server), "");
    server.start();
    ProtocolClient c(server.port());
    auto greeting = c.greeting();
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.back(), "OK connected");
    // The test never sets managedAccounts: the line follows from the use of PAM.
    EXPECT_NE(std::find(greeting.begin(), greeting.end(), "HINT managedAccounts"), greeting.end())
        << joinLines(greeting);
    EXPECT_EQ(c.reply("setProtocol 3"), "OK ");
    EXPECT_EQ(c.reply("login alice wrong"), "ERR Could not authenticate with PAM");
    // An unknown user gets the same reply as a wrong password, as with the accounts file.
    EXPECT_EQ(c.reply("login nobody s3cret"), "ERR Could not authenticate with PAM");
    EXPECT_EQ(c.reply("login alice s3cret"), "OK LOGIN completed");
    EXPECT_TRUE(server.waitForLog("VAR4UZIradeva::check() PAM Error: "));
    // Logged in: a login-only command works.
    EXPECT_EQ(c.reply("loadProject none"), "ERR Cannot open " + server.path("projects") + "/alice/none");
}

}  // namespace
