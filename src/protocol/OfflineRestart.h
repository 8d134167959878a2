#pragma once

class Server;

// While a burnSession runs on a connection: the job that would be put on
// file should it go offline (OfflineJobs), and whose file goes when it ends.
// A job of a temporary session (a connection that is not logged in) is not
// kept: the next start removes such sessions.
class OfflineJobScope {
public:
    explicit OfflineJobScope(Server& connection);
    ~OfflineJobScope();
    OfflineJobScope(const OfflineJobScope&) = delete;
    OfflineJobScope& operator=(const OfflineJobScope&) = delete;

private:
    int number;
};

// At start-up, once the store has scanned the spool directory and the
// records are wired in: the offline jobs on file that had not begun to
// write are burned again, each on a connection without a client, in the
// order they went offline; one that was writing when the server went down is
// recorded as failed (and mailed as any failed job) and not burned again.
void restartOfflineJobs();
