#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TempDir.h"

// A server of its own for one test: a temporary instance directory with
// etc/ (the configuration directory), spool/, log/, http/, export/,
// projects/ and sim/ (the simulated drives), a free port, and the real
// build/bin/DORizuver started in the foreground. When the test failed, the
// directory is kept and the server's output is printed.
class ServerInstance {
public:
    ServerInstance();
    ~ServerInstance();
    ServerInstance(const ServerInstance&) = delete;
    ServerInstance& operator=(const ServerInstance&) = delete;

    // A configuration line added to the config file written at start().
    void configLine(const std::string& line) { extraLines.push_back(line); }
    // Replaces the whole config file text (port and directories are not added).
    void configText(const std::string& text)
    {
        fullText = text;
        hasFullText = true;
    }
    // Log to logDir/log instead of standard output.
    void logToFile() { useStdout = false; }
    void setEnv(const std::string& name, const std::string& value) { env.push_back(name + "=" + value); }
    // Starts the server through another program (absolute path first), which
    // gets the server's command line as its last arguments.
    void launchThrough(const std::vector<std::string>& command) { launcher = command; }

    // Writes etc/config as start() would (start() calls it).
    void writeConfig();
    // The environment start() gives the server, as NAME=VALUE words for a shell.
    std::string shellEnvironment() const;
    // Waits until the port accepts connections (or `seconds` pass).
    static bool waitForPort(int port, int seconds);

    // Starts the server and waits until its port accepts connections.
    void start(const std::vector<std::string>& extraArgs = {});
    // SIGTERM, then waits; returns the exit status (or 128 + signal).
    int stop();
    int signal(int signo);
    bool running();
    // Waits for the process to end; -1 when it did not within the time.
    int waitExit(int seconds);

    int port() const { return portNo; }
    // Whether process pid holds a socket listening on the loopback port.
    static bool listensOn(pid_t pid, int port);
    pid_t pid() const { return child; }
    const std::string& dir() const { return tmp.path(); }
    std::string path(const std::string& rel) const { return tmp.file(rel); }
    std::string configDir() const { return path("etc"); }
    std::string configFile() const { return path("etc/config"); }
    // What the server printed (standard output and error).
    std::string output() const;
    std::string logFile() const;
    // True once `text` shows up `times` times in the output or in the log file,
    // waiting at most `seconds`.
    bool waitForLog(const std::string& text, int seconds = 10, int times = 1) const;

    static int freePort();
    static std::string binary(const std::string& name);
    // With DORizuverRealTools naming the emulated drive's library, instances
    // run the real Debian tools outside simulation against the same world
    // (the library is preloaded into the server and so into its tools);
    // without it, the simulator's tools in simulation mode.
    static std::string realToolsLibrary();
    static bool withRealTools() { return !realToolsLibrary().empty(); }
    // lines with the one that gives the server the simulator's mkisofs,
    // which reads the previous session of a simulated disc; with the real
    // tools, lines as they are (the real mkisofs reads it through the
    // emulated drive).
    static std::vector<std::string> withSimulatedMkisofs(std::vector<std::string> lines);
    // The block device by which the server knows drive N of the world
    // (/dev/scdN of the simulator; /dev/srN, which the server's detection
    // finds for the real tools), and the program it runs for a tool
    // ("cdrecord", "growisofs", "dvd+rw-format", "cdrdao", "verify", ...) in
    // this mode, as a path whose end names it in the server's log.
    static std::string writerDevice(int n);
    static std::string toolProgram(const std::string& tool);
    // The configuration key of that program's path in this mode.
    static std::string toolPathKey(const std::string& tool);

private:
    // One start of the server: listening once the port is its own.
    enum class Launch { Listening, Ended, PortTaken, TimedOut };
    Launch launch(const std::vector<std::string>& extraArgs);
    std::vector<std::string> environment() const;
    std::string toolsConfig() const;
    TempDir tmp{"dz-server"};
    int portNo;
    pid_t child = -1;
    std::vector<std::string> extraLines;
    std::string fullText;
    bool hasFullText = false;
    bool useStdout = true;
    std::vector<std::string> env;
    std::vector<std::string> launcher;
    int exitStatusCache = -1;
};
