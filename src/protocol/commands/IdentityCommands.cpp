// The commands that establish who is on the other end: login,
// changePassword, newAccount, and the descriptive system, user, client, vm.

#include <cstring>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/MailProgram.h"
#include "base/PasswordThrottle.h"
#include "base/Secrets.h"
#include "config/Accounts.h"
#include "config/Config.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/commands/CommandSupport.h"
#include "protocol/Server.h"
#include "protocol/VAR4UZIradeva.h"

namespace {

// An id that is not in the accounts file gets the reply of a wrong password:
// a reply of its own would let anyone find out which accounts exist. The log
// keeps the difference.
String checkAccount(Server& s, const char* id, const char* password)
{
    try {
        return accounts()->check(id, password);
    } catch (const Exception& e) {
        bool unknown = e.getMessage().equals("Unknown user.");
        if (!unknown && !e.getMessage().equals("Invalid password."))
            throw;
        logWrite(logConnections, String("login refused for ")
                                     .append(Accounts::fieldText(id))
                                     .append(" from ")
                                     .append(s.peerAddress())
                                     .append(unknown ? ": unknown user" : ": password does not match"));
        throw Exception("Invalid password.");
    }
}

void cmdLogin(Server& s, Command& c)
{
    requireArgs(c, 2, 2);
    // Clients of the first protocol generations send a login they do not
    // rely on; it is acknowledged and changes nothing.
    if (s.jobOptions.protocolVersion <= 2) {
        s.sendOK("LOGIN completed");
        return;
    }
    const char* id = c.arg(1);
    const char* password = c.arg(2);
    // Guessing is slowed down by the address it comes from.
    const String& from = s.peerAddress();
    if (!awaitPasswordTurn(from))
        throw Exception("Too many wrong passwords; try again later.");
    String hash;
    try {
        if (config().active().pam) {
            VAR4UZIradeva::check(id, password);
            hash = Accounts::hashPassword(password);
        } else {
            hash = checkAccount(s, id, password);
        }
    } catch (const Exception& e) {
        if (e.getMessage().equals("Invalid password.") || e.getMessage().equals(VAR4UZIradeva::refused))
            passwordTried(from, false);
        throw;
    }
    passwordTried(from, true);
    s.userName = id;
    s.passwordHash = hash;
    s.sendOK("LOGIN completed");
}

void cmdChangePassword(Server& s, Command& c)
{
    s.checkLoggedIn();
    requireArgs(c, 1, 1);
    // The account is the connection's own userName; the command carries nothing but the new
    // password, which is hashed before it is handed on.
    accounts()->changePassword(s.userName.c_str(), Accounts::hashPassword(c.arg(1)).c_str());
    s.sendOK("%s", "");
}

bool isReservedName(const char* id)
{
    static const char* const reserved[] = {"CDinfos", "archive",  "bin",  "config",   "connects", "lineStr",
                                           "log",     "projects", "root", "sessions", "vlog"};
    for (const char* name : reserved)
        if (std::strcmp(id, name) == 0)
            return true;
    return std::strstr(id, ".log") != nullptr || std::strstr(id, ".vlog") != nullptr;
}

bool hasControlCharacter(const char* text)
{
    // The cast keeps bytes from 128 up, as in UTF-8 names, from counting as negative and so below
    // 32 where char is signed.
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 32 || *p == 127)
            return true;
    return false;
}

// The refused hyphen is also the character cmdUser uses to join the parts of a derived name.
bool isInvalidName(const char* id)
{
    // Control characters would break the line structure of the accounts file.
    return std::strpbrk(id, "-:/\\") != nullptr || std::strstr(id, "..") != nullptr || hasControlCharacter(id);
}

void cmdNewAccount(Server& s, Command& c)
{
    requireArgs(c, 2, 2);
    if (config().active().managedAccounts)
        throw Exception("Ask the admin for an account!");
    const char* id = c.arg(1);
    const char* address = c.arg(2);
    if (isReservedName(id))
        throw Exception("reserved user name");
    if (isInvalidName(id))
        throw Exception("invalid user name");
    // A decoded line end in the address would reach the mail program as
    // more header lines.
    if (hasControlCharacter(address))
        throw Exception("invalid eMail address");
    String password = randomLetters(8);
    accounts()->add(id, Accounts::hashPassword(password.c_str()).c_str(), address);
    String body = String("User: ").append(id).append(", Password: ").append(password).append("\n");
    if (!sendMail(address, "Orvanta Account", body)) {
        accounts()->remove(id);
        throw Exception(String("Sending an eMail to ").append(address).append(" failed."));
    }
    s.sendOK("added");
}

// Both arguments are optional, and one left out keeps its earlier value. cmdUser builds a name
// from clientSystem, so system has to come before user to have an effect there.
void cmdSystem(Server& s, Command& c)
{
    if (c.argc >= 1)
        s.clientSystem = c.arg(1);
    if (c.argc >= 2)
        s.clientSystemVersion = c.arg(2);
    s.sendOK("%s", "");
}

void cmdUser(Server& s, Command& c)
{
    if (c.argc >= 1 && std::strcmp(c.arg(1), "noID") != 0)
        s.clientUserId = c.arg(1);
    if (c.argc >= 2)
        s.clientUserName = c.arg(2);
    // Derives a name only while none is set, so a login name or an earlier derived one is kept.
    // System "Linux" with user "1000" "anna" gives "Linux-1000-anna"; with "noID" and no earlier
    // id it gives "Linux-anna". Anything longer than 1023 bytes is cut to 1023.
    if (s.userName.equals("unknown")) {
        String derived(s.clientSystem);
        if (!s.clientUserId.equals("unknown"))
            derived.append("-").append(s.clientUserId);
        derived.append("-").append(s.clientUserName);
        s.userName = derived.length() > 1023 ? derived.substring(0, 1023) : derived;
    }
    s.sendOK("%s", "");
}

// Serves client and vm: their arguments are neither checked nor stored.
void cmdNothing(Server& s, Command&) { s.sendOK("%s", ""); }

const CommandEntry commands[] = {
    {"login", cmdLogin},
    {"changePassword", cmdChangePassword},
    {"newAccount", cmdNewAccount},
    {"system", cmdSystem},
    {"user", cmdUser},
    {"client", cmdNothing},
    {"vm", cmdNothing},
};

}  // namespace

void addIdentityCommands() { CommandTable::add(commands); }
