#include "ServerInstance.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <iostream>
#include <thread>

#include "Loopback.h"

std::string ServerInstance::binary(const std::string& name) { return std::string(DZ_BIN_DIR) + "/" + name; }

int ServerInstance::freePort()
{
    int port = 0;
    int fd = listenLoopback(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

ServerInstance::ServerInstance() : portNo(freePort())
{
    for (const char* d : {"etc", "spool", "log", "http", "export", "projects", "sim"})
        ::mkdir(path(d).c_str(), 0755);
    // Every instance serves the product's own web directory.
    runShell("cp -r '" + std::string(DZ_SOURCE_DIR) + "/http/.' '" + path("http") + "/'");
    // The server finds its drives at start-up: every instance has the
    // simulator's default world (tests may make another one before start()).
    runShell("DORizuverSimulation='" + path("sim") + "' " + binary("drivesim") + " init --timescale 0 >/dev/null");
    // Run by an ordinary user, the server is that user: the reload refuses a
    // server whose user differs from the configured one.
    // Such a server also checks that it may read and write its accounts
    // file (root need not), so there is one, empty until a test writes it.
    if (::geteuid() != 0) {
        writeFile(configDir() + "/config-root", "user=" + captureShell("id -un | tr -d '\\n'") +
                                                    "\ngroup=" + captureShell("id -gn | tr -d '\\n'") + "\n");
        writeFile(configDir() + "/accounts", "");
    }
}

ServerInstance::~ServerInstance()
{
    if (running())
        stop();
    if (::testing::Test::HasFailure()) {
        tmp.keep();
        std::cerr << "---- server instance kept in " << dir() << "\n---- server output:\n"
                  << output() << "\n---- log file:\n"
                  << logFile() << "\n----\n";
    }
}

void ServerInstance::writeConfig()
{
    std::string text;
    if (hasFullText) {
        text = fullText;
    } else {
        text += "portNo=" + std::to_string(portNo) + "\n";
        text += "spoolDir=" + path("spool") + "\n";
        text += "logDir=" + path("log") + "\n";
        text += "httpDir=" + path("http") + "\n";
        text += "exportDir=" + path("export") + "\n";
        text += "projectsDir=" + path("projects") + "\n";
        text += toolsConfig();
        for (const std::string& l : extraLines)
            text += l + "\n";
    }
    writeFile(configFile(), text);
}

std::vector<std::string> ServerInstance::environment() const
{
    std::vector<std::string> all = {
        "DORizuverConfigDir=" + configDir(),
        "pidFile=" + path("pid"),
        "BINDIR=" + std::string(DZ_BIN_DIR),
        "DORizuverSimulation=" + path("sim"),
    };
    if (!realToolsLibrary().empty())
        all.push_back("LD_PRELOAD=" + realToolsLibrary());
    for (const std::string& e : env)
        all.push_back(e);
    return all;
}

std::string ServerInstance::realToolsLibrary()
{
    const char* lib = std::getenv("DORizuverRealTools");
    return lib && *lib ? lib : "";
}

namespace {

// Outside simulation the reload runs cdrecord, cdrdao and growisofs only as
// root: a server that is root, or tools that are setuid root (Debian's are
// not). So the engine's tests with the real tools cannot run as an ordinary
// user; they are skipped then, each saying why. (A skip in the environment
// runs no test, but GoogleTest reports them as passed: each is named here as
// skipped, which is also what ctest looks for.)
class RealToolsNeedRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!ServerInstance::withRealTools() || ::geteuid() == 0)
            return;
        const char* why =
            "with the real tools (DORizuverRealTools) the server must run as root: outside "
            "simulation it runs cdrecord, cdrdao and growisofs as root, and Debian's are not "
            "setuid root";
        const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < all.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *all.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j)
                if (suite.GetTestInfo(j)->should_run())
                    std::cout << "[  SKIPPED ] " << suite.name() << "." << suite.GetTestInfo(j)->name() << ": " << why
                              << "\n";
        }
        GTEST_SKIP() << why;
    }
};

[[maybe_unused]] ::testing::Environment* const realToolsNeedRoot =
    ::testing::AddGlobalTestEnvironment(new RealToolsNeedRoot);

}  // namespace

std::string ServerInstance::writerDevice(int n)
{
    return (withRealTools() ? "/dev/sr" : "/dev/scd") + std::to_string(n);
}

std::string ServerInstance::toolProgram(const std::string& tool)
{
    if (tool == "verify")
        return binary(withRealTools() ? "DEZovivuv" : "DEZovivuv-dummy");
    return withRealTools() ? "/usr/bin/" + tool : binary(tool + "-dummy");
}

std::vector<std::string> ServerInstance::withSimulatedMkisofs(std::vector<std::string> lines)
{
    if (!withRealTools())
        lines.push_back("mkisofsInternalPath=" + binary("mkisofs-dummy"));
    return lines;
}

std::string ServerInstance::toolPathKey(const std::string& tool)
{
    return tool + (withRealTools() ? "Path" : "SimulationPath");
}

std::string ServerInstance::toolsConfig() const
{
    if (realToolsLibrary().empty())
        return "simulation=on\n";
    // The packaged tools at their paths, the drives those of the simulated
    // world through the emulated drive preloaded into the server; a tool a
    // test configures itself keeps its line.
    std::vector<std::string> lines = {
        "cdrecordInternalPath=/usr/bin/cdrecord",   "cdrdaoInternalPath=/usr/bin/cdrdao",
        "mkisofsInternalPath=/usr/bin/mkisofs",     "growisofsPath=/usr/bin/growisofs",
        "dvd+rw-formatPath=/usr/bin/dvd+rw-format", "dvd+rw-mediainfoPath=/usr/bin/dvd+rw-mediainfo",
        "verifyPath=" + binary("DEZovivuv")};
    std::string text = "simulation=off\n";
    for (const std::string& l : lines) {
        std::string key = l.substr(0, l.find('=') + 1);
        bool own = false;
        for (const std::string& e : extraLines)
            own = own || e.rfind(key, 0) == 0;
        if (!own)
            text += l + "\n";
    }
    return text;
}

std::string ServerInstance::shellEnvironment() const
{
    std::string words;
    for (const std::string& e : environment())
        words += "'" + e + "' ";
    return words;
}

bool ServerInstance::waitForPort(int port, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        int fd = connectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void ServerInstance::start(const std::vector<std::string>& extraArgs)
{
    // A port found free may be taken by another test's server before this
    // one binds it: the server then ends or keeps retrying the bind, and a
    // fresh port is tried (not when the test wrote the whole configuration,
    // port and all).
    for (int attempt = 1;; ++attempt) {
        Launch result = launch(extraArgs);
        if (result == Launch::Listening)
            return;
        bool portTaken = result == Launch::PortTaken || (!running() && waitForPort(portNo, 1));
        if (!portTaken || hasFullText || attempt == 3)
            break;
        portNo = freePort();
    }
    ADD_FAILURE() << "server did not start listening on port " << portNo;
}

ServerInstance::Launch ServerInstance::launch(const std::vector<std::string>& extraArgs)
{
    writeConfig();
    std::vector<std::string> args = {binary("DORizuver"), "--fg", "--config=" + configFile()};
    if (useStdout)
        args.push_back("--stdout");
    for (const std::string& a : extraArgs)
        args.push_back(a);
    args.insert(args.begin(), launcher.begin(), launcher.end());
    std::vector<std::string> envStrings = environment();

    child = ::fork();
    if (child == 0) {
        int out = ::open(path("server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        for (const std::string& e : envStrings)
            ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Ready when the port accepts a connection and the listener there is
    // this server: tests run in parallel, and a port found free a moment
    // ago may meanwhile belong to another test's server. The probe
    // connection is closed at once; the server sees a peer that went away.
    // The server keeps retrying a port another holds: seen held by another
    // a few times in a row, or told so by the server (another program's
    // socket that does not listen holds it), this start is given up.
    int heldByAnother = 0;
    const std::string inUse = "port " + std::to_string(portNo) + " is in use by another program";
    for (int i = 0; i < 40; ++i) {
        if (!running())
            return Launch::Ended;
        if (!waitForPort(portNo, 1)) {
            heldByAnother = 0;
            if ((output() + logFile()).find(inUse) != std::string::npos) {
                // (It takes its signals only once it is bound.)
                ::kill(child, SIGKILL);
                waitExit(5);
                return Launch::PortTaken;
            }
        } else if (listensOn(child, portNo)) {
            return Launch::Listening;
        } else if (++heldByAnother == 5) {
            stop();
            return Launch::PortTaken;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return Launch::TimedOut;
}

bool ServerInstance::listensOn(pid_t pid, int port)
{
    // The socket inodes of the listeners on the port (state 0A in
    // /proc/net/tcp), then whether one of them is among pid's descriptors.
    std::set<std::string> inodes;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            inodes.insert(inode);
    }
    if (inodes.empty())
        return false;
    // pid and its descendants: a launcher may start the server as a child.
    std::map<pid_t, pid_t> parents;
    if (DIR* procs = ::opendir("/proc")) {
        while (struct dirent* e = ::readdir(procs)) {
            pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
            if (p <= 0)
                continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string text;
            std::getline(stat, text);
            size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            parents[p] = parent;
        }
        ::closedir(procs);
    }
    for (const auto& [p, parent] : parents) {
        bool mine = false;
        for (pid_t q = p; q > 1 && !mine; q = parents.count(q) ? parents[q] : 0)
            mine = q == pid;
        if (!mine)
            continue;
        std::string dir = "/proc/" + std::to_string(p) + "/fd";
        DIR* fds = ::opendir(dir.c_str());
        if (fds == nullptr)
            continue;
        bool found = false;
        while (struct dirent* e = ::readdir(fds)) {
            char target[256];
            ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            std::string t(target);
            if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
        if (found)
            return true;
    }
    return false;
}

bool ServerInstance::running()
{
    if (child <= 0)
        return false;
    int status;
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == 0)
        return true;
    exitStatusCache = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child = -1;
    return false;
}

int ServerInstance::waitExit(int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (!running())
            return exitStatusCache;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

int ServerInstance::signal(int signo) { return child > 0 ? ::kill(child, signo) : -1; }

int ServerInstance::stop()
{
    if (!running())
        return exitStatusCache;
    ::kill(child, SIGTERM);
    int status = waitExit(10);
    if (status >= 0)
        return status;
    ::kill(child, SIGKILL);
    return waitExit(5);
}

std::string ServerInstance::output() const { return readFile(path("server.out")); }
std::string ServerInstance::logFile() const { return readFile(path("log/log")); }

bool ServerInstance::waitForLog(const std::string& text, int seconds, int times) const
{
    // The log writes a message that comes again at once as "repeated N
    // times" on the next line: that counts N more.
    auto count = [&text](const std::string& in) {
        int n = 0;
        for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) {
            ++n;
            size_t next = at + text.size();
            if (text.back() != '\n') {
                next = in.find('\n', next);
                if (next == std::string::npos)
                    continue;
                ++next;
            }
            int again = 0;
            if (std::sscanf(in.c_str() + next, "repeated %d times", &again) == 1)
                n += again;
        }
        return n;
    };
    if (text.empty())
        return true;
    for (int i = 0; i < seconds * 20; ++i) {
        // The log file and the output each carry every line: one of them is enough.
        if (count(output()) >= times || count(logFile()) >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
