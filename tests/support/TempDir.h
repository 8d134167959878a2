#pragma once

#include <string>

// A fresh directory below $TMPDIR (or /tmp), removed with its contents when
// the object goes away unless keep() was called.
class TempDir {
public:
    explicit TempDir(const char* prefix = "dz-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    void keep() { kept = true; }

private:
    std::string dir;
    bool kept = false;
};

// Small file helpers for tests.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// Runs a shell command line, returns its exit status (-1 when it could not run).
int runShell(const std::string& command);
// Runs a shell command line and returns what it printed on standard output.
std::string captureShell(const std::string& command, int* status = nullptr);
