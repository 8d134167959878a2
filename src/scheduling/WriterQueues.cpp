/*
 * Matches jobs to writers by medium and speed and lets each job wait at several writers at once. A
 * job's id goes into every suitable queue through join, its progress is read with getRank or
 * headed, and acquire settles on one queue it heads and withdraws it from the rest. It keeps that
 * head place, and so blocks the jobs behind it, until remove is called. A separate lock guards the
 * shared pointer through which the current set of queues is fetched and replaced.
 */
#include "scheduling/WriterQueues.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/Log.h"

namespace {

// The match is exact and case-sensitive. The result also indexes maxSpeeds, so -1 must be caught
// before it is used there.
int mediumKindOf(const char* medium)
{
    for (int k = 0; k < mediumKindCount; ++k)
        if (std::strcmp(medium, mediumKindNames[k]) == 0)
            return k;
    return -1;
}

std::mutex instanceLock;
std::shared_ptr<WriterQueues> instance;

}  // namespace

std::vector<int> suitableWriters(const WriterRecord* writers, int writerCount, const char* medium, int speed)
{
    std::vector<int> result;
    int kind = mediumKindOf(medium == nullptr || *medium == '\0' ? "CD-R" : medium);
    if (kind < 0)
        return result;
    int wanted = speed == 0 ? 1 : speed;
    // With speed 0 and maximum speeds 0, 8 and 16 for this kind, wanted is 1 and the result is {1,
    // 2}: a writer with maximum 0 never suits such a job.
    for (int i = 0; i < writerCount; ++i)
        if (writers[i].maxSpeeds[kind] >= wanted)
            result.push_back(i);
    return result;
}

int namedWriter(const WriterRecord* writers, int writerCount, const char* name)
{
    if (name == nullptr || *name == '\0')
        return -1;
    char* end = nullptr;
    long number = std::strtol(name, &end, 10);
    // A number counts only if it is the whole text and in range: "2" gives index 1, while "2x", or
    // "9" with three writers, is still tried as a display name.
    if (*end == '\0' && number >= 1 && number <= writerCount)
        return static_cast<int>(number - 1);
    for (int i = 0; i < writerCount; ++i)
        if (std::strcmp(writers[i].displayName.c_str(), name) == 0)
            return i;
    return -1;
}

namespace {

// The suitable writers, narrowed to the one the user named, if any.
std::vector<int> chosenWriters(const std::vector<WriterRecord>& writers, const char* medium, int speed,
                               const char* writer)
{
    std::vector<int> suitable = suitableWriters(writers.data(), static_cast<int>(writers.size()), medium, speed);
    int named = namedWriter(writers.data(), static_cast<int>(writers.size()), writer);
    // A name that matches no writer does not restrict the job, but a known writer that is
    // unsuitable leaves an empty list, which makes join throw.
    if (named < 0)
        return suitable;
    std::vector<int> only;
    for (int i : suitable)
        if (i == named)
            only.push_back(i);
    return only;
}

}  // namespace

int WriterQueues::named(const char* writer) const
{
    // Needs no lock, since the table is filled by the constructor and no method here changes it.
    return namedWriter(writers.data(), static_cast<int>(writers.size()), writer);
}

WriterQueues::WriterQueues(const WriterRecord* table, int writerCount) : writers(table, table + writerCount)
{
    for (int i = 0; i < writerCount; ++i)
        queues.push_back(std::make_unique<Queue>());
}

void WriterQueues::join(int id, const char* medium, int speed, const char* writer)
{
    // Held across all the adds, so two joining jobs stand in the same order in every queue they
    // share.
    std::lock_guard<std::mutex> guard(ownLock);
    std::vector<int> suitable = chosenWriters(writers, medium, speed, writer);
    if (suitable.empty()) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", speed);
        throw Exception(
            String("No ").append(number).append("x ").append(medium ? medium : "").append(" writer available!"));
    }
    for (size_t n = 0; n < suitable.size(); ++n) {
        try {
            queues[suitable[n]]->add(id);
        } catch (const Exception&) {
            // A full queue: the job must not stay half-joined.
            for (size_t m = 0; m < n; ++m)
                queues[suitable[m]]->remove(id);
            throw;
        }
    }
    noteChanged();
}

int WriterQueues::getRank(int id)
{
    std::lock_guard<std::mutex> guard(ownLock);
    int best = notQueued;
    for (size_t i = 0; i < queues.size(); ++i) {
        int rank = queues[i]->getRank(id);
        Log::process().debug(
            "WriterQueues",
            String("getRank").append(" queue = ").append(static_cast<int>(i)).append(" rank = ").append(rank));
        if (rank < best)
            best = rank;
    }
    return best;
}

int WriterQueues::acquire(int id) { return acquire(id, -1); }

std::vector<int> WriterQueues::headed(int id)
{
    std::lock_guard<std::mutex> guard(ownLock);
    std::vector<int> result;
    for (size_t i = 0; i < queues.size(); ++i)
        if (queues[i]->getRank(id) == 0)
            result.push_back(static_cast<int>(i));
    return result;
}

int WriterQueues::acquire(int id, int writer)
{
    std::lock_guard<std::mutex> guard(ownLock);
    int chosen = -1;
    // The range check comes first because -1, passed by the one-argument acquire, must not index
    // queues.
    if (writer >= 0 && writer < static_cast<int>(queues.size()) && queues[writer]->getRank(id) == 0)
        chosen = writer;
    for (size_t i = 0; i < queues.size() && chosen < 0; ++i)
        if (queues[i]->getRank(id) == 0)
            chosen = static_cast<int>(i);
    // A job that heads no queue yet keeps all its places.
    if (chosen < 0)
        return -1;
    for (size_t i = 0; i < queues.size(); ++i)
        if (static_cast<int>(i) != chosen)
            queues[i]->remove(id);
    noteChanged();
    return chosen;
}

void WriterQueues::remove(int id)
{
    {
        std::lock_guard<std::mutex> guard(ownLock);
        for (auto& queue : queues)
            queue->remove(id);
    }
    noteChanged();
}

void WriterQueues::holdWriter(int writer, int id)
{
    {
        std::lock_guard<std::mutex> guard(ownLock);
        if (writer >= 0 && writer < static_cast<int>(queues.size()))
            queues[writer]->add(id);
    }
    noteChanged();
}

int WriterQueues::countSuitable(const char* medium, int speed, const char* writer)
{
    std::lock_guard<std::mutex> guard(ownLock);
    // Counts by capability alone; writers that are busy or have jobs waiting are included.
    return static_cast<int>(chosenWriters(writers, medium, speed, writer).size());
}

std::vector<int> WriterQueues::snapshot(int writer)
{
    std::lock_guard<std::mutex> guard(ownLock);
    if (writer < 0 || writer >= static_cast<int>(queues.size()))
        return {};
    return queues[writer]->ids();
}

std::shared_ptr<WriterQueues> writerQueues()
{
    std::lock_guard<std::mutex> guard(instanceLock);
    return instance;
}

void replaceWriterQueues(std::shared_ptr<WriterQueues> queues)
{
    std::lock_guard<std::mutex> guard(instanceLock);
    // If nobody else holds the previous queues, they are destroyed here, with instanceLock still
    // held.
    instance = std::move(queues);
}
