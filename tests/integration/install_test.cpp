// The README's install steps, run as they stand into a temporary root
// (DESTDIR), then the installed server in simulation mode through a burn.
// The steps that change the machine itself (creating the user, systemctl)
// run as stand-ins that record what they were asked.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"
#include "HttpClient.h"

namespace {

const std::string prefix = "/usr/local";

// The indented lines between the README's install markers.
std::vector<std::string> readmeInstallSteps()
{
    std::ifstream in(std::string(DZ_SOURCE_DIR) + "/README.md");
    std::vector<std::string> steps;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("<!-- install:", 0) == 0)
            inside = true;
        else if (line.rfind("<!-- end of install", 0) == 0)
            break;
        else if (inside && line.rfind("    ", 0) == 0)
            steps.push_back(line.substr(4));
    }
    return steps;
}

mode_t modeOf(const std::string& path)
{
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string linkOf(const std::string& path)
{
    char target[256];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

class Installed {
public:
    TempDir root{"dz-install"};
    TempDir work{"dz-install-work"};
    std::string commandsFile() const { return work.file("admin-commands"); }
    std::string path(const std::string& p) const { return root.path() + p; }

    // Runs the steps with bash -e from a directory whose "build" is this
    // build tree; the account program reads the password from stdin.
    int run(const std::vector<std::string>& steps, const std::string& password)
    {
        std::string stubs = work.file("stubs");
        ::mkdir(stubs.c_str(), 0755);
        for (const char* name : {"groupadd", "useradd", "systemctl"}) {
            std::string stub = stubs + "/" + name;
            writeFile(stub, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + commandsFile() + "'\n");
            ::chmod(stub.c_str(), 0755);
        }
        std::string binaryDir = std::string(DZ_BIN_DIR).substr(0, std::string(DZ_BIN_DIR).rfind('/'));
        EXPECT_EQ(::symlink(binaryDir.c_str(), work.file("build").c_str()), 0);
        std::string script =
            "set -e\n"
            "export DESTDIR='" +
            root.path() +
            "'\n"
            "export DORizuverConfigDir=\"$DESTDIR/etc/DORizuver\"\n"
            "export PATH='" +
            stubs + "':\"$DESTDIR" + prefix +
            "/sbin:$PATH\"\n"
            "sudo() { \"$@\"; }\n";
        for (const std::string& s : steps)
            script += s + "\n";
        writeFile(work.file("steps.sh"), script);
        writeFile(work.file("password"), password + "\n");
        return runShell("cd '" + work.path() + "' && bash steps.sh < password > steps.out 2>&1");
    }
    std::string output() const { return readFile(work.file("steps.out")); }
};

// The installed server as the unit starts it, but in the foreground and
// with the built-in directories below the temporary root.
class InstalledServer {
public:
    InstalledServer(const Installed& installed, int port) : port(port)
    {
        std::vector<std::string> env = {
            "DORizuverConfigDir=" + installed.path("/etc/DORizuver"),
            "pidFile=" + installed.path("/run.pid"),
            "BINDIR=" + installed.path(prefix + "/bin"),
            "HTTPDIR=" + installed.path("/var/DORizuver/http"),
            "SPOOLDIR=" + installed.path("/var/spool/DORizuver"),
            "LOGDIR=" + installed.path("/var/log/DORizuver"),
            "EXPORTDIR=" + installed.path("/var/DORizuver/export"),
            "PROJECTSDIR=" + installed.path("/var/DORizuver/projects"),
            "DORizuverSimulation=" + installed.path("/sim"),
            "PATH=/usr/bin:/bin",
        };
        std::string server = installed.path(prefix + "/sbin/DORizuver");
        std::string out = installed.path("/server.out");
        child = ::fork();
        if (child == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> envp;
            for (std::string& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            char* argv[] = {server.data(), const_cast<char*>("--fg"), const_cast<char*>("--stdout"), nullptr};
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
    }
    ~InstalledServer()
    {
        if (child > 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
    }
    int port;
    pid_t child = -1;
};

TEST(Install, ReadmeStepsGiveAServerThatBurns)
{
    std::vector<std::string> steps = readmeInstallSteps();
    ASSERT_GE(steps.size(), 3u) << "no install steps found in README.md";
    Installed installed;
    ASSERT_EQ(installed.run(steps, "secret"), 0) << installed.output();

    // What the machine itself was asked for.
    std::string asked = readFile(installed.commandsFile());
    EXPECT_NE(asked.find("groupadd --system tavserve"), std::string::npos) << asked;
    EXPECT_NE(asked.find("useradd --system --gid tavserve"), std::string::npos) << asked;
    EXPECT_NE(asked.find("systemctl enable --now DORizuver"), std::string::npos) << asked;

    // Programs, links, pages, man pages, the unit.
    for (const char* program : {"/sbin/DORizuver", "/bin/DEZovivuv", "/bin/drivesim", "/bin/orvanta"})
        EXPECT_EQ(modeOf(installed.path(prefix + program)) & 0111, 0111u) << program;
    for (const char* link : {"/sbin/VOVozururo", "/sbin/DIZididev"})
        EXPECT_EQ(linkOf(installed.path(prefix + link)), "DORizuver") << link;
    for (const char* tool : {"cdrecord-dummy", "growisofs-dummy", "dvd+rw-format-dummy", "cdrdao-dummy"})
        EXPECT_EQ(linkOf(installed.path(prefix + "/bin/" + tool)), "drivesim") << tool;
    EXPECT_EQ(linkOf(installed.path(prefix + "/bin/DEZovivuv-dummy")), "DEZovivuv");
    for (const char* helper : {"/bin/VERodurOdad", "/bin/setScheduler"})
        EXPECT_TRUE(modeOf(installed.path(prefix + helper)) & S_ISUID) << helper;
    for (const char* page :
         {"/share/man/man8/DORizuver.8", "/share/man/man8/VOVozururo.8", "/share/man/man1/orvanta.1"})
        EXPECT_TRUE(fileExists(installed.path(prefix + page))) << page;
    EXPECT_TRUE(fileExists(installed.path("/var/DORizuver/http/status.html")));
    EXPECT_TRUE(fileExists(installed.path("/var/DORizuver/http/config/index.html")));
    std::string unit = readFile(installed.path(prefix + "/lib/systemd/system/DORizuver.service"));
    EXPECT_NE(unit.find("\nExecStart=" + prefix + "/sbin/DORizuver\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("BINDIR=" + prefix + "/bin"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nPIDFile=/run/DORizuver.pid\n"), std::string::npos) << unit;
    EXPECT_EQ(unit.find("@"), std::string::npos) << unit;
    // systemd reads every line of it; what it cannot find outside a real
    // install (the program, the man page) is all it may say.
    if (runShell("command -v systemd-analyze >/dev/null") == 0) {
        std::istringstream said(captureShell(
            "systemd-analyze verify '" + installed.path(prefix + "/lib/systemd/system/DORizuver.service") + "' 2>&1"));
        for (std::string line; std::getline(said, line);)
            EXPECT_TRUE(line.find("is not executable") != std::string::npos || line.find("'man ") != std::string::npos)
                << line;
    }

    // The server's state: config-root with its user, the accounts file with
    // the account the steps added, mode 600; directories for the user.
    EXPECT_EQ(readFile(installed.path("/etc/DORizuver/config-root")), "user=tavserve\ngroup=tavserve\n");
    std::string accounts = installed.path("/etc/DORizuver/accounts");
    EXPECT_EQ(modeOf(accounts) & 0777, 0600u);
    EXPECT_EQ(readFile(accounts).rfind("ann:", 0), 0u) << readFile(accounts);
    for (const char* dir :
         {"/var/spool/DORizuver", "/var/log/DORizuver", "/var/DORizuver/projects", "/var/DORizuver/export"})
        EXPECT_TRUE(S_ISDIR(modeOf(installed.path(dir)))) << dir;

    // Run as the user running this test (there is no tavserve here), in
    // simulation mode on a port of its own.
    std::string me = captureShell("id -un | tr -d '\\n'"), group = captureShell("id -gn | tr -d '\\n'");
    writeFile(installed.path("/etc/DORizuver/config-root"), "user=" + me + "\ngroup=" + group + "\n");
    int port = ServerInstance::freePort();
    writeFile(installed.path("/etc/DORizuver/config"), "portNo=" + std::to_string(port) + "\nsimulation=on\n");
    ::mkdir(installed.path("/sim").c_str(), 0755);
    std::string drivesim =
        "DORizuverSimulation='" + installed.path("/sim") + "' '" + installed.path(prefix + "/bin/drivesim") + "'";
    ASSERT_EQ(runShell(drivesim + " init --timescale 0 >/dev/null && " + drivesim +
                       " autoload 1 CD-R 2 >/dev/null && " + drivesim + " autoload 2 CD-R 2 >/dev/null"),
              0);
    InstalledServer server(installed, port);
    ASSERT_TRUE(ServerInstance::waitForPort(port, 20)) << readFile(installed.path("/server.out"));

    ProtocolClient c(port);
    auto greeting = c.greeting();
    ASSERT_FALSE(greeting.empty());
    ASSERT_EQ(greeting.back(), "OK connected") << joinLines(greeting) << readFile(installed.path("/server.out"));
    EXPECT_EQ(c.reply("setProtocol 4"), "OK ");
    EXPECT_EQ(c.reply("login ann secret"), "OK LOGIN completed");
    EXPECT_EQ(c.reply("newSession installed"), "OK ");
    c.send("putFile /hello.txt 11 644 1000000000");
    c.sendBytes("hello world");
    auto stored = c.readUntilFinal();
    EXPECT_EQ(stored.empty() ? "" : stored.back(), "OK file stored");
    auto burnt = c.command("burnSession", 120);
    EXPECT_EQ(burnt.empty() ? "" : burnt.back(), "OK cdrecord success")
        << joinLines(burnt) << readFile(installed.path("/server.out"));

    // The pages come from the installed web directory.
    std::string page = httpGet(port, "/status.html");
    EXPECT_EQ(httpStatusLine(page), "HTTP/1.0 200 OK");
    EXPECT_TRUE(fileExists(installed.path("/etc/DORizuver/password")));
    // The job is ann's on the status page as in the sessions file.
    std::string json = httpBody(httpGet(port, "/status.json"));
    EXPECT_NE(json.find("\"user\": \"ann@127.0.0.1\""), std::string::npos) << json;
    EXPECT_EQ(readFile(installed.path("/var/log/DORizuver/sessions")).find(" ann "), 17u);
}

}  // namespace
