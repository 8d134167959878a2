// The entry point: the account modes, or the server's start-up in its fixed
// order followed by the accept loop.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <malloc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Files.h"
#include "base/Socket.h"
#include "base/Thread.h"
#include "base/Tls.h"
#include "base/TimeText.h"
#include "base/UniqueFd.h"
#include "base/UniqueFile.h"
#include "base/Wiring.h"
#include "burn/BurnControl.h"
#include "config/Config.h"
#include "config/ToolChecks.h"
#include "protocol/AccountModes.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/OfflineRestart.h"
#include "protocol/ServerPro.h"
#include "records/ActivityRecords.h"
#include "scheduling/Scheduling.h"
#include "startup/AcceptLoop.h"
#include "startup/DORizuver.h"
#include "startup/LeftoverTools.h"
#include "startup/Signals.h"
#include "web/HTTPServer.h"
#include "web/StatusServer.h"

namespace {
const char* bannerParts[] = {"DORizuver", " Pro", "2.6.6"};

struct Options {
    String configFile;
    bool fg = false;
    bool toStdout = false;
};

void usage(const char* program)
{
    std::printf("%s%s %s\n", bannerParts[0], bannerParts[1], bannerParts[2]);
    std::printf("Usage: %s [options]\n", program);
    std::printf("\t--config=FILE\tthe configuration file to use\n");
    std::printf("\t--fg\t\tdo not go to the background\n");
    std::printf("\t--stdout\twrite the log to stdout\n");
    std::printf("\n");
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--config=", 9) == 0)
            options.configFile = argv[i] + 9;
        else if (std::strcmp(argv[i], "--fg") == 0)
            options.fg = true;
        else if (std::strcmp(argv[i], "--stdout") == 0)
            options.toStdout = true;
        else
            return false;
    }
    return true;
}

void writePidFile()
{
    const char* path = std::getenv("pidFile");
    if (path == nullptr)
        path = "/var/run/DORizuver.pid";
    if (UniqueFile f{std::fopen(path, "w")})
        std::fprintf(f.get(), "%d\n", static_cast<int>(::getpid()));
}

// Gives up root rights. A server that was started as root and cannot become
// its configured user must not go on as root.
void dropRights()
{
    if (::geteuid() == 0) {
        if (config().uid != 0 && ::setgroups(0, nullptr) != 0)
            throw Exception("cannot drop the supplementary groups: %s", std::strerror(errno));
        if (::setgid(static_cast<gid_t>(config().gid)) != 0)
            throw Exception("cannot set the group id %d: %s", config().gid, std::strerror(errno));
        if (::setuid(static_cast<uid_t>(config().uid)) != 0)
            throw Exception("cannot set the user id %d: %s", config().uid, std::strerror(errno));
    }
    ::umask(077);
    ::unsetenv("HOME");
}

void logStartLine()
{
    String when = localTimeText("%Y-%m-%d %H:%M");
    logWrite(logErrors, String("*** ")
                            .append(bannerParts[0])
                            .append(bannerParts[1])
                            .append(" ")
                            .append(bannerParts[2])
                            .append(", ")
                            .append(when));
}

void logIds()
{
    logWrite(logErrors, String("uid = ")
                            .append(static_cast<int>(::getuid()))
                            .append(", euid = ")
                            .append(static_cast<int>(::geteuid()))
                            .append(", gid = ")
                            .append(static_cast<int>(::getgid()))
                            .append(", egid = ")
                            .append(static_cast<int>(::getegid())));
    if (::geteuid() == 0)
        logWrite(logErrors, String("running as root: name the server's user and group in ")
                                .append(config().configFile)
                                .append("-root (user=tavserve, group=tavserve)"));
}

// Seconds the server waits for a port that another program holds (one
// attempt a second); DORizuverBindSeconds changes it for tests.
int bindAttempts()
{
    const char* seconds = std::getenv("DORizuverBindSeconds");
    return seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 600;
}

// The TLS port's certificate: the configured files, or the one made for
// this server in its configuration directory at its first start. Done as
// root, before the rights are given up, so that the file can be given to the
// server's user.
std::unique_ptr<TlsContext> openTlsContext()
{
    String certificate = config().active().tlsCertificate;
    String key = config().active().tlsKey;
    if (certificate.isEmpty()) {
        certificate = joinPath(config().configDir, "DORizuver-tls.pem");
        if (!key.isEmpty())
            throw Exception("tlsKey is set but tlsCertificate is not");
        if (!pathExists(certificate)) {
            char host[256] = "localhost";
            if (::gethostname(host, sizeof host - 1) != 0)
                std::strcpy(host, "localhost");
            host[sizeof host - 1] = 0;
            TlsContext::makeSelfSigned(certificate, host, config().uid, config().gid);
            logWrite(logErrors, String("made a self-signed TLS certificate ").append(certificate));
        }
    }
    if (key.isEmpty())
        key = certificate;
    auto context = std::make_unique<TlsContext>(certificate, key);
    logWrite(logErrors,
             String("TLS certificate ").append(certificate).append(", fingerprint ").append(context->fingerprint()));
    return context;
}

// The thread that takes the TLS port's connections.
class TlsPort : public Thread {
public:
    TlsPort(ServerSocket& listener, const ConnectionHandlers& handlers, const TlsContext& tls)
        : listener(listener), handlers(handlers), tls(tls)
    {
    }
    void run() override { AcceptLoop(listener, handlers, &tls).run(); }

private:
    ServerSocket& listener;
    const ConnectionHandlers& handlers;
    const TlsContext& tls;
};

// Forks; the parent waits until the child reports its port bound (exit 0)
// or ends (exit with the child's status, at least 1). The child gets the
// descriptor on which it reports.
UniqueFd goToBackground()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Exception("pipe() failed: %s", std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0)
        throw Exception("fork() failed: %s", std::strerror(errno));
    if (pid == 0) {
        ::close(fds[0]);
        return UniqueFd(fds[1]);
    }
    ::close(fds[1]);
    char bound = 0;
    ssize_t n;
    do {
        n = ::read(fds[0], &bound, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && bound == 1)
        std::_Exit(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::_Exit(code != 0 ? code : 1);
}

int serverMain(int argc, char** argv)
{
    // Each connection has a thread of its own; by default glibc gives the
    // threads up to eight arenas per core, and every arena keeps what its
    // threads freed (a login's hash state, a finished upload's buffers)
    // resident for good. Two arenas serve a server whose threads mostly wait
    // on sockets and pipes. MALLOC_ARENA_MAX in the environment still rules.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
        mallopt(M_ARENA_MAX, 2);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage(argv[0]);
        return 0;
    }
    holdSignalsUntilHandled();
    Config::load(options.configFile);
    // For tests and unusual networks: the time a browser has for its request.
    if (const char* seconds = std::getenv("DORizuverHTTPTimeout"); seconds && std::atoi(seconds) > 0)
        HTTPServer::requestTimeoutSeconds = std::atoi(seconds);
    if (const char* seconds = std::getenv("DORizuverTLSHandshakeTimeout"); seconds && std::atoi(seconds) > 0)
        DORizuver::handshakeMilliseconds = std::atoi(seconds) * 1000;
    // The configuration pages edit what the files hold, so the editor starts
    // from the file values of this first reading.
    config().showFileValuesInEditor();
    String::setDiagnosticLog(&Log::process());
    // In the background the parent stays until the port is bound, so that
    // whoever started the server (systemd, a script) learns whether it runs.
    UniqueFd ready;
    if (!options.fg)
        ready = goToBackground();
    int mainThreadId = currentThreadId();
    writePidFile();
    // The log is opened before the port is bound, so that a port held by
    // another program is reported at once and not after the retries; opened
    // as root, its file is handed to the server's user right after.
    Log::process().open(options.toStdout);
    ToolChecks(config()).chownLogs();
    logStartLine();
    ServerSocket listener(config().active().portNo, bindAttempts());
    std::unique_ptr<TlsContext> tls;
    std::unique_ptr<ServerSocket> tlsListener;
    if (int tlsPort = config().active().tlsPortNo; tlsPort > 0) {
        tls = openTlsContext();
        tlsListener = std::make_unique<ServerSocket>(tlsPort, bindAttempts());
        logWrite(logErrors, String("TLS port ").append(tlsPort));
    }
    if (ready.valid()) {
        char bound = 1;
        ssize_t w = ::write(ready.get(), &bound, 1);
        (void)w;
        ready.reset();
    }
    dropRights();
    logIds();
    // Every tool run on a writer is kept on record from here on; what an
    // earlier run left running keeps its writer until it has ended.
    Process::setObserver(&leftoverTools());
    config().reload();
    initScheduling();
    leftoverTools().holdWritersOfLeftovers();
    loadHistory();

    // Every subsystem that plugs into the connections, in one place. The
    // lower subsystems reach the higher ones only through what is installed
    // here (base/Wiring.h); the command set and the two kinds of connection
    // are the protocol's and the web server's.
    installCommandSet();
    Wiring parts;
    // The burning engine: writer of a thread, buffer watch, the writers'
    // states and the client's lines while a job waits.
    parts.writers = &burnControl();
    parts.jobs = &activityRecords();                    // sessions, CDinfos, mail
    parts.connectionEnd.push_back(&activityRecords());  // the connects file
    parts.requestReload = requestReload;                // the reload that waited for the last connection
    installWiring(std::move(parts));
    // The offline jobs the last run left: after the store's scan, with the
    // records in place for the one that was cut off while writing.
    restartOfflineJobs();
    ConnectionHandlers handlers;
    handlers.browser = [](Socket& socket) { HTTPServer(socket).run(); };
    handlers.client = [](Socket& socket) {
        ServerPro connection(socket.getFd(), &socket.getInputStream());
        connection.output = socket.output();
        connection.serve();
        logWrite(logTracing, "~ServerPro()");
    };

    // The second port that sends browsers on to this one.
    StatusServer::startIfConfigured();
    installSignalHandlers(mainThreadId);
    if (tlsListener) {
        int rc = Thread::start(std::make_unique<TlsPort>(*tlsListener, handlers, *tls));
        if (rc != 0)
            throw Exception("cannot start the thread of the TLS port: error %d", rc);
    }
    AcceptLoop(listener, handlers).run();
}
}  // namespace

int main(int argc, char** argv)
{
    if (isAccountModeName(argv[0]))
        return accountModeMain(argc, argv);
    try {
        return serverMain(argc, argv);
    } catch (const Exception& e) {
        std::fprintf(stderr, "DORizuver: %s\n", e.what());
        logWrite(logErrors, e.getMessage());
        return 1;
    }
}
