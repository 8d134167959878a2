#pragma once

#include <string>

// The jobs orvanta runs for this user on this machine, so that "orvanta
// cancel" can reach them: each running job keeps a file named after its
// process id in $XDG_RUNTIME_DIR/orvanta (or ~/.cache/orvanta/jobs) while
// it runs.
class RunningJob {
public:
    explicit RunningJob(const std::string& description);
    ~RunningJob();
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;

private:
    std::string path;
};

// Sends SIGINT (the Ctrl-C of the job: it sends "cancel" and waits for the
// server's answer) to every running orvanta job of this user; prints each
// on out. Returns how many were reached.
int cancelRunningJobs(std::string& report);
