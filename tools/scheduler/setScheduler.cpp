// setScheduler PID POLICY PRIORITY: gives a process real-time scheduling
// (the server calls it as "PID RR 97" for the mkisofs that feeds cdrecord).
// Installed set-user-id root; it then changes only processes that belong to
// the user who started it.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool number(const char* s, long maxValue, long& out)
{
    size_t n = strlen(s);
    if (n == 0 || n > 9)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    out = strtol(s, nullptr, 10);
    return out <= maxValue;
}

int usage(const char* why)
{
    fprintf(stderr, "setScheduler: %s\nusage: setScheduler PID RR|FIFO PRIORITY\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return usage("three arguments expected");
    long pid, prio;
    if (!number(argv[1], 4194304, pid) || pid < 1)
        return usage("PID must be a process number");
    int policy;
    if (strcmp(argv[2], "RR") == 0)
        policy = SCHED_RR;
    else if (strcmp(argv[2], "FIFO") == 0)
        policy = SCHED_FIFO;
    else
        return usage("the policy must be RR or FIFO");
    if (!number(argv[3], 99, prio) || prio < sched_get_priority_min(policy) || prio > sched_get_priority_max(policy))
        return usage("PRIORITY out of range");

    if (getuid() != geteuid()) {
        // Running with gained rights: only the caller's own processes.
        struct stat st;
        std::string proc = "/proc/" + std::to_string(pid);
        if (stat(proc.c_str(), &st) != 0) {
            fprintf(stderr, "setScheduler: no process %ld\n", pid);
            return 1;
        }
        if (st.st_uid != getuid()) {
            fprintf(stderr, "setScheduler: process %ld belongs to another user\n", pid);
            return 1;
        }
    }
    sched_param p{};
    p.sched_priority = (int)prio;
    if (sched_setscheduler((pid_t)pid, policy, &p) != 0) {
        fprintf(stderr, "setScheduler: cannot set %s %ld for %ld: %s\n", argv[2], prio, pid, strerror(errno));
        return 1;
    }
    return 0;
}
