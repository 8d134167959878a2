// Test support for the helper programs: a private simulated world per test,
// running a tool with its output captured, and the line splitting and
// patterns the server applies to what the tools print.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tooltest {

struct Result {
    int rc = -1;      // exit status, or 1000 + signal
    std::string out;  // standard output (or both streams when merged)
    std::string err;  // standard error (empty when merged)
};

// Lines as the server's reader returns them: split at LF, CR and backspace,
// CR LF counting once, backspaces erasing carried text.
std::vector<std::string> serverLines(const std::string& text);
bool hasLine(const std::vector<std::string>& lines, const std::string& prefix);
int countLines(const std::vector<std::string>& lines, const std::string& prefix);

class World {
public:
    World();  // a temporary state directory, drivesim init --timescale 0
    ~World();
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs build/bin/PROGRAM with the world in its environment.
    Result run(const std::string& program, const std::vector<std::string>& args, bool merged = false,
               const std::string& stdinFile = "", const std::vector<std::string>& extraEnv = {}) const;
    // Runs build/bin/PROGRAM with merged output, read as it comes, and sends
    // SIGTERM `reactionMs` after a line (split as the server splits) contains
    // `when`, as the server stops a tool on such a line once it has logged and
    // forwarded it. `stopped` tells whether the signal was sent.
    Result runStoppingAt(const std::string& program, const std::vector<std::string>& args, const std::string& when,
                         int reactionMs, bool* stopped = nullptr) const;
    // drivesim ARGS, which must succeed; returns its standard output.
    std::string sim(const std::vector<std::string>& args) const;
    std::string image(const std::string& drive) const;

private:
    std::string dir_;
};

std::string binDir();
// Runs any program (found in PATH) with a captured, merged output.
Result runPlain(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                const std::string& cwd = "");
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// mkisofs -quiet -R -J -o IMAGE DIR, asserting success.
void makeIso(const std::string& dir, const std::string& image, const std::vector<std::string>& extra = {});

}  // namespace tooltest
