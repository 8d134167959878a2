#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/String.h"

// One finished job as the status page lists it.
struct HistoryEntry {
    int number = 0;  // running number, never reset while the server runs
    String date;     // "YYYYMMDD"
    String time;     // "HH:MM:SS"
    String user;     // clientUserName@peerName (the user field when read back)
    int64_t kilobytes = 0;
    String result;  // "OK", or the error message with its blanks
};

// The job counters of the status page's statistics.
struct HistoryTotals {
    int sessionsBefore = 0;  // jobs read from the sessions file at start
    int64_t mbBefore = 0;
    int sessionsSinceStart = 0;  // successful jobs since start
    int64_t mbSinceStart = 0;
};

// The recent jobs, for the status page: the last 100 in a ring (the oldest
// gives way), with the totals. Filled from the sessions file once at start
// and extended by every finished job. Safe to read from any thread.
class History {
public:
    static constexpr int capacity = 100;

    // A finished job. Counted in the totals when its result contains "OK";
    // each job's megabytes are its kilobytes / 1024, rounded down.
    void add(const String& date, const String& time, const String& user, int64_t kilobytes, const String& result);
    // Reads the sessions file into the history (a missing file is no
    // error); what it counted becomes the "before" totals.
    void load(const String& sessionsPath);
    // The newest min(count, size) entries, newest first.
    std::vector<HistoryEntry> newest(int count) const;
    HistoryTotals totals() const;
    int size() const;

    // "800 KB" up to 1024 KB, else the whole megabytes, "2 MB".
    static String sizeText(int64_t kilobytes);

private:
    mutable std::mutex lock;
    HistoryEntry ring[capacity];
    int start = 0;
    int count = 0;
    int historyNo = 0;
    HistoryTotals counters;
};

// The process-wide history.
History& history();
