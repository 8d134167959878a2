// orvanta: the command-line client of the DORizuver disc-burning server.
// Exit status: 0 done, 1 the job failed, 2 usage, 3 connection or login.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Client.h"
#include "Commands.h"
#include "Errors.h"
#include "Settings.h"

namespace {

// Only counts, since little else is allowed in a signal handler. Code that waits or loops has to
// look at the counter itself.
void onInterrupt(int) { interruptCount = interruptCount + 1; }

// SIGPIPE is ignored so that writing to a connection the server has closed fails with EPIPE
// instead of ending the process without a message or an exit status.
void installInterruptHandler()
{
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    // The mask may stay empty: without SA_NODEFER the system holds back a second SIGINT while the
    // handler runs, so the increment is not interrupted by itself.
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a read from the terminal (the password prompt) returns.
    sa.sa_flags = 0;
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

const char* const version = "2.6.6";

// Goes to stdout when help was asked for and to stderr when the command is missing, so the caller
// picks the stream.
void printUsage(std::ostream& out)
{
    out << "usage: orvanta [common options] COMMAND ...\n\n"
           "common options:\n"
           "  --host HOST            the server (default localhost)\n"
           "  --port PORT            its port (default 12411)\n"
           "  --user USER            the account to log in with (none: anonymous)\n"
           "  --password-file FILE   the password's file, mode 600\n"
           "  --timeout SECONDS      how long a silent server is waited for (default 60, 0: for ever)\n"
           "  --tls                  speak TLS (the server's tlsPortNo); its certificate must be trusted\n"
           "  --fingerprint SHA256:… trust the certificate with this fingerprint (the server logs it); implies --tls\n"
           "  -q, --quiet            nothing but errors\n"
           "  -v, --verbose          the server's greeting and its tools' lines too\n"
           "  -h, --help             this text; COMMAND --help tells a command's options\n"
           "  --version              the version of orvanta\n\ncommands:\n";
    // The list is built from the command table, so a new entry there shows up here without a
    // change.
    for (const CommandDef& c : commands())
        out << "  orvanta " << c.synopsis << "\n";
    out << "\n'orvanta COMMAND --help' tells more. Settings come from ~/.config/orvanta/config\n"
           "(host, port, user, password-file, timeout, tls, fingerprint) and ORVANTA_HOST, ORVANTA_PORT, "
           "ORVANTA_USER,\n"
           "ORVANTA_PASSWORD, ORVANTA_TIMEOUT; options on the command line win.\n";
}

// Works in two passes: the first only finds the command word, because the options to accept depend
// on it; the second parses all other words against the common options plus the command's own.
int run(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The command is the first word that is neither an option nor its value.
    const CommandDef* command = nullptr;
    size_t at = 0;
    // With "--port 2000 NAME x", at goes from 0 to 1 over the value and then to 2, where NAME is
    // looked up; rest becomes "--port 2000 x". A command's own option that takes a value must
    // follow the command word, or its value would be taken for the command.
    for (; at < args.size(); ++at) {
        const std::string& a = args[at];
        if (a == "--version") {
            std::cout << "orvanta " << version << "\n";
            return 0;
        }
        // rfind from position 0 can match only at the start, so this tests the prefix.
        if (a.rfind("-", 0) == 0) {
            for (const OptionDef& o : commonOptions())
                if (o.takesValue && a == std::string("--") + o.name)
                    ++at;
            continue;
        }
        if (a == "help") {
            printUsage(std::cout);
            return 0;
        }
        // The pointer is used after the loop, so commands() must return a table that lives on.
        for (const CommandDef& c : commands())
            if (a == c.name)
                command = &c;
        if (command == nullptr)
            throw UsageError("unknown command " + a);
        break;
    }
    std::vector<OptionDef> known = commonOptions();
    if (command)
        known.insert(known.end(), command->options.begin(), command->options.end());
    // If the last option lacks its value, at may lie past the end; command is then null and
    // nothing is erased.
    std::vector<std::string> rest(args);
    if (command)
        rest.erase(rest.begin() + static_cast<long>(at));
    ParsedArgs parsed = parseArgs(rest, known);
    if (command == nullptr) {
        if (parsed.has("help")) {
            printUsage(std::cout);
            return 0;
        }
        printUsage(std::cerr);
        return 2;
    }
    // Answered before the settings are loaded, so a bad configuration cannot keep the help from
    // being shown.
    if (parsed.has("help")) {
        std::cout << "usage: orvanta " << command->synopsis << "\n\n" << command->help;
        return 0;
    }
    Settings settings;
    // Defaults come first, since each later apply overwrites them. The last argument of apply
    // names the option the value came from.
    settings.loadDefaults();
    for (const char* key : {"host", "port", "user", "password-file", "timeout"})
        if (parsed.has(key))
            settings.apply(key, parsed.value(key), std::string("--") + key);
    // The flag can only turn TLS on; leaving it out keeps what the defaults say.
    if (parsed.has("tls"))
        settings.tls = true;
    if (parsed.has("fingerprint"))
        settings.apply("fingerprint", parsed.value("fingerprint"), "--fingerprint");
    settings.quiet = parsed.has("quiet");
    settings.verbose = parsed.has("verbose");
    return command->run(settings, parsed);
}

}  // namespace

int main(int argc, char** argv)
{
    installInterruptHandler();
    // Handlers are tried in order, so the one for std::exception has to stay last, or it could
    // take failures that need status 2 or 3.
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orvanta: %s\n", e.what());
        return 2;
    } catch (const ConnectFailed& e) {
        std::fprintf(stderr, "orvanta: %s\n", e.what());
        return 3;
    } catch (const JobFailed& e) {
        std::fprintf(stderr, "orvanta: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvanta: %s\n", e.what());
        return 1;
    }
}
