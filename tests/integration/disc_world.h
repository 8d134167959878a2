#pragma once

// The drive world of the copy, blank and DVD tests: the simulator's world of
// the server instance, and the configuration that points the server at its
// tools: the simulated ones, or the real ones against the emulated drive of
// the same world (ServerInstance::withRealTools).

#include <regex>
#include <string>
#include <vector>

#include "store_support.h"

namespace disctest {

using namespace storetest;

struct DiscWorld {
    ServerInstance& server;
    std::string sim;
    explicit DiscWorld(ServerInstance& s, bool defaultDrives = true)
        : server(s), sim("env " + s.shellEnvironment() + " " + ServerInstance::binary("drivesim"))
    {
        EXPECT_EQ(
            runShell(sim + (defaultDrives ? " init --timescale 0" : " init --empty --timescale 0") + " >/dev/null"), 0);
    }
    int run(const std::string& args) { return runShell(sim + " " + args + " >/dev/null 2>&1"); }
    std::string out(const std::string& args) { return captureShell(sim + " " + args + " 2>&1"); }
    std::string status(int drive) { return out("status " + std::to_string(drive)); }
    std::string image(int drive)
    {
        std::string path = out("image " + std::to_string(drive));
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        return path;
    }
    // A tool of the world run by the test itself (to prepare a master).
    int tool(const std::string& name, const std::string& args)
    {
        return runShell("env " + server.shellEnvironment() + " " + ServerInstance::binary(name) + " " + args +
                        " >/dev/null 2>&1");
    }
    // The configuration lines that make the server use this world's tools
    // (with the real tools the server instance has configured them all).
    std::vector<std::string> toolLines() const
    {
        if (ServerInstance::withRealTools())
            return {};
        return {"mkisofsInternalPath=" + ServerInstance::binary("mkisofs-dummy")};
    }
};

inline void startDiscServer(ServerInstance& server, const DiscWorld& world, const std::vector<std::string>& more = {})
{
    std::vector<std::string> lines = world.toolLines();
    for (const char* l : {"ejectOnReservation=off", "ejectOnDone=off", "waitForCD=1"})
        lines.emplace_back(l);
    lines.insert(lines.end(), more.begin(), more.end());
    server.setEnv("DORizuverReservationTick", "1");
    server.setEnv("DORizuverReservationMinute", "5");
    startServer(server, lines);
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

inline bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The lines of `lines` that begin with `prefix`, in order.
inline std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

inline std::string serverLog(ServerInstance& server) { return readFile(server.path("log/log")) + server.output(); }

// The argument lists (joined by blanks) of every run of `program` that the
// server logged, in order.
inline std::vector<std::string> toolRuns(ServerInstance& server, const std::string& program)
{
    std::vector<std::string> runs;
    std::string log = serverLog(server);
    const std::regex start("Process: \"([^\"]*)\"$");
    const std::regex arg("^ *[0-9]+: \"(.*)\"$");
    bool inRun = false;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        // After the time, the thread and the level.
        size_t text = line.find(" L");
        text = text == std::string::npos ? 0 : line.find(' ', text + 1) + 1;
        std::string body = line.substr(text);
        std::smatch m;
        if (std::regex_search(body, m, start)) {
            std::string p = m[1].str();
            inRun = p.size() >= program.size() && p.compare(p.size() - program.size(), program.size(), program) == 0;
            if (inRun)
                runs.emplace_back();
        } else if (inRun && std::regex_match(body, m, arg)) {
            runs.back() += (runs.back().empty() ? "" : " ") + m[1].str();
        } else {
            inRun = false;
        }
    }
    return runs;
}

inline std::string lastRun(ServerInstance& server, const std::string& program)
{
    std::vector<std::string> runs = toolRuns(server, program);
    return runs.empty() ? "" : runs.back();
}

// A small ISO image with one file, made by the real genisoimage.
inline std::string makeISO(TempDir& tmp, const std::string& name, const std::string& file, const std::string& text)
{
    std::string dir = tmp.file(name + "-tree");
    std::string iso = tmp.file(name + ".iso");
    EXPECT_EQ(runShell("mkdir -p '" + dir + "'"), 0);
    writeFile(dir + "/" + file, text);
    EXPECT_EQ(runShell("genisoimage -quiet -R -o '" + iso + "' '" + dir + "'"), 0);
    return iso;
}

inline std::string isoListing(const std::string& image, const std::string& extra = "")
{
    return captureShell("isoinfo -R -f " + extra + " -i '" + image + "' 2>/dev/null");
}

}  // namespace disctest
