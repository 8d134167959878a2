#include "protocol/AccountModes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "base/Exception.h"
#include "base/String.h"
#include "config/Accounts.h"

namespace {

// The account programs read no configuration file: the accounts file is
// found from the configuration directory alone.
String accountsPath()
{
    const char* dir = std::getenv("DORizuverConfigDir");
    return joinPath(dir && *dir ? String(dir) : String("/etc/DORizuver"), "accounts");
}

// One line of at most 19 characters, line end removed. A terminal does not
// echo the password.
String readPassword()
{
    struct termios saved;
    bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    char text[20] = {};
    if (std::fgets(text, sizeof text, stdin) == nullptr)
        text[0] = 0;
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::printf("\n");
    }
    text[std::strcspn(text, "\r\n")] = 0;
    String password(text);
    explicit_bzero(text, sizeof text);
    return password;
}

// The server uses the id as a directory name (projects) and as one field of
// a line of the accounts file: an id that cannot be either would make an
// account nobody can use.
bool isUsableId(const char* id)
{
    if (*id == 0 || std::strcmp(id, ".") == 0 || std::strcmp(id, "..") == 0 || std::strchr(id, '/') != nullptr)
        return false;
    for (const char* p = id; *p; ++p)
        if (static_cast<unsigned char>(*p) < 32 || *p == 127)
            return false;
    return true;
}

}  // namespace

bool isAccountModeName(const char* programName)
{
    String name(programName);
    return name.endsWith("DIZididev") || name.endsWith("VOVozururo");
}

int accountModeMain(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("Usage: %s <userid>\n", argv[0]);
        return 1;
    }
    bool change = String(argv[0]).endsWith("DIZididev");
    const char* id = argv[1];
    // No account name starts with "-": an option asks for the usage.
    if (id[0] == '-') {
        bool help = std::strcmp(id, "--help") == 0 || std::strcmp(id, "-h") == 0;
        std::printf("Usage: %s <userid>\n", argv[0]);
        std::printf(change ? "Changes the password of the account userid in %s.\n" : "Adds the account userid to %s.\n",
                    accountsPath().c_str());
        std::printf("The password is read from standard input.\n");
        return help ? 0 : 1;
    }
    // Refused before the password is asked for: nothing is read or written.
    if (!change && !isUsableId(id)) {
        std::printf("invalid user name\n");
        return 1;
    }
    std::printf(change ? "Enter new password for %s: " : "Enter password for %s: ", id);
    std::fflush(stdout);
    try {
        String password = readPassword();
        Accounts accounts(accountsPath());
        String hash = Accounts::hashPassword(password.c_str());
        if (change) {
            // Changing the password of an id that is not there would do
            // nothing; say so instead of ending as if it had worked.
            String stored, third;
            accounts.getByID(id, stored, third, 1024);
            if (stored.isEmpty())
                throw Exception("Unknown user.");
            accounts.changePassword(id, hash.c_str());
        } else
            accounts.add(id, hash.c_str(), "");
    } catch (const Exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 0;
}
