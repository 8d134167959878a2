/*
 * Makes and removes a test's scratch directory and gives tests small file and shell helpers. The
 * file helpers stay silent on failure: an unreadable file reads as empty text and a failed write
 * goes unreported, while the shell helpers hand back a status.
 */
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

TempDir::TempDir(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp fills in the six X in place, so templ holds the final name afterwards.
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + templ);
    dir = templ;
}

TempDir::~TempDir()
{
    if (!kept) {
        std::error_code ec;
        // With an error_code a failed removal is swallowed instead of thrown out of the
        // destructor.
        std::filesystem::remove_all(dir, ec);
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    // Links are not followed, so a dangling one counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

int runShell(const std::string& command)
{
    int rc = std::system(command.c_str());
    if (rc == -1)
        return -1;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

std::string captureShell(const std::string& command, int* status)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = ::pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    return out;
}
