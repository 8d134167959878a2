/*
 * Keeps the most recent disc jobs in a fixed ring in memory, together with running totals of
 * sessions and megabytes. At start, load parses the sessions file and passes each record to add,
 * the same entry point that finished jobs use, then moves the totals so far into the "before"
 * counters. Load must therefore run before the first new job is added, or that job would count as
 * an earlier one. One mutex guards ring and totals, and readers receive copies.
 */
#include "records/History.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/UniqueFile.h"

History& history()
{
    static History instance;
    return instance;
}

// Every job enters the ring, but only a result that contains "OK" counts in the totals. Megabytes
// are rounded down per job: 700000 KB adds 683.
void History::add(const String& date, const String& time, const String& user, int64_t kilobytes, const String& result)
{
    std::lock_guard<std::mutex> guard(lock);
    if (result.indexOf("OK") >= 0) {
        counters.sessionsSinceStart += 1;
        counters.mbSinceStart += kilobytes / 1024;
    }
    // While the ring fills, this is the first free slot. Once full, start + count wraps to the
    // oldest entry: with a capacity of 3 and start 1, (1 + 3) % 3 is 1, so slot 1 is overwritten
    // and start moves to 2.
    HistoryEntry& entry = ring[(start + count) % capacity];
    entry.number = ++historyNo;
    entry.date = date;
    entry.time = time;
    entry.user = user;
    entry.kilobytes = kilobytes;
    entry.result = result;
    if (count < capacity)
        ++count;
    else
        start = (start + 1) % capacity;
}

namespace {

// Splits off the next blank- or tab-separated field; false when none is left.
bool nextField(const char*& p, const char*& begin, const char*& end)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == 0 || *p == '\n' || *p == '\r')
        return false;
    // The field is returned as a range within the line, without a terminator, so callers must copy
    // it before using it as a string.
    begin = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        ++p;
    end = p;
    return true;
}

String fieldText(const char* begin, const char* end, int limit)
{
    int length = static_cast<int>(end - begin);
    return String(begin, length < limit ? length : limit);
}

// One line of the sessions file; false for a line that is not a record
// (its byte count is not a number, or fields are missing).
bool parseSessionsLine(const char* line, String& date, String& time, String& user, int64_t& kilobytes, String& result)
{
    const char* p = line;
    const char* b;
    const char* e;
    String fields[3];
    for (String& field : fields) {
        if (!nextField(p, b, e))
            return false;
        field = fieldText(b, e, 79);
    }
    // Two fields between the user and the byte count are not kept, but they must be present.
    for (int skip = 0; skip < 2; ++skip)
        if (!nextField(p, b, e))
            return false;
    if (!nextField(p, b, e))
        return false;
    String bytesText(b, static_cast<int>(e - b));
    char* stop = nullptr;
    long long bytes = std::strtoll(bytesText.c_str(), &stop, 10);
    // No digits were read, so the line is not a record.
    if (stop == bytesText.c_str())
        return false;
    if (!nextField(p, b, e))  // the kind
        return false;
    while (*p == ' ' || *p == '\t')
        ++p;
    // The result is the whole rest of the line, blanks included. Underscores in it become blanks.
    String rest(p, static_cast<int>(std::strcspn(p, "\r\n")));
    for (int i = 0; i < rest.length(); ++i)
        if (rest.charAt(i) == '_')
            rest.setCharAt(i, ' ');
    // The outputs are set only after every test has passed, so a rejected line leaves them
    // unchanged.
    date = fields[0];
    time = fields[1];
    user = fields[2];
    kilobytes = bytes / 1024;
    result = rest;
    return true;
}

}  // namespace

void History::load(const String& sessionsPath)
{
    // If the file cannot be opened, the history simply starts empty.
    UniqueFile file(std::fopen(sessionsPath.c_str(), "r"));
    if (file) {
        char line[4096];
        while (std::fgets(line, sizeof line, file.get())) {
            size_t length = std::strlen(line);
            // The rest of a line longer than the buffer is not a line of its own.
            bool whole = length > 0 && line[length - 1] == '\n';
            String date, time, user, result;
            int64_t kilobytes = 0;
            // add takes the lock itself, and std::mutex is not recursive, so load may lock only
            // after this loop.
            if (parseSessionsLine(line, date, time, user, kilobytes, result))
                add(date, time, user, kilobytes, result);
            while (!whole && std::fgets(line, sizeof line, file.get())) {
                length = std::strlen(line);
                whole = length > 0 && line[length - 1] == '\n';
            }
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    counters.sessionsBefore = counters.sessionsSinceStart;
    counters.mbBefore = counters.mbSinceStart;
    counters.sessionsSinceStart = 0;
    counters.mbSinceStart = 0;
}

std::vector<HistoryEntry> History::newest(int wanted) const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<HistoryEntry> entries;
    int n = wanted < count ? wanted : count;
    if (n < 0)
        n = 0;
    entries.reserve(static_cast<size_t>(n));
    // Walks back from the newest entry, at start + count - 1, so the result is ordered newest
    // first. A negative wanted gives an empty list.
    for (int i = 0; i < n; ++i)
        entries.push_back(ring[(start + count - 1 - i) % capacity]);
    return entries;
}

HistoryTotals History::totals() const
{
    std::lock_guard<std::mutex> guard(lock);
    return counters;
}

int History::size() const
{
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

String History::sizeText(int64_t kilobytes)
{
    // Exactly 1024 still reads "1024 KB"; 1025 to 2047 read "1 MB", as the division rounds down.
    if (kilobytes <= 1024)
        return String().appendInt64(kilobytes).append(" KB");
    return String().appendInt64(kilobytes / 1024).append(" MB");
}
