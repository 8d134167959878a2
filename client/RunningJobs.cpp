/*
 * Each running job marks itself with a file, and a cancelling process finds the others by listing
 * the same directory. The constructor writes the file and the destructor removes it, so the object
 * has to live as long as the job. A file whose process ended without running the destructor stays
 * until the next cancel clears it.
 */
#include "RunningJobs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Jobs and the cancel command each work the directory out from their own environment, so they meet
// only when both see the same variables.
std::string jobsDir()
{
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        return std::string(r) + "/orvanta";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.cache/orvanta/jobs";
    return "/tmp/orvanta-" + std::to_string(::getuid());
}

void makeDirs(const std::string& dir)
{
    // The search starts at 1 to pass over the leading slash: "/a/b/c" makes "/a", then "/a/b", and
    // the last call makes the full path. A directory that exists already just makes mkdir fail,
    // which is ignored.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
}

// A process id still belongs to an orvanta of ours only while it runs the
// same program.
bool isOrvanta(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm == "orvanta";
}

}  // namespace

RunningJob::RunningJob(const std::string& description)
{
    std::string dir = jobsDir();
    makeDirs(dir);
    path = dir + "/" + std::to_string(::getpid());
    std::ofstream out(path);
    out << description << "\n";
}

RunningJob::~RunningJob() { ::unlink(path.c_str()); }

int cancelRunningJobs(std::string& report)
{
    std::string dir = jobsDir();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    int reached = 0;
    std::ostringstream out;
    while (struct dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only names that are whole positive numbers count: "12x", "." and "0" are passed over.
        // kill() would take 0 or a negative number for a process group.
        if (end == e->d_name || *end != 0 || pid <= 0)
            continue;
        std::string file = dir + "/" + e->d_name;
        if (pid == ::getpid())
            continue;
        if (!isOrvanta(static_cast<pid_t>(pid)) || ::kill(static_cast<pid_t>(pid), SIGINT) != 0) {
            ::unlink(file.c_str());  // left behind by a job that is gone
            continue;
        }
        std::ifstream in(file);
        std::string what;
        std::getline(in, what);
        out << "cancel sent to job " << pid << " (" << what << ")\n";
        ++reached;
    }
    ::closedir(d);
    report = out.str();
    return reached;
}
