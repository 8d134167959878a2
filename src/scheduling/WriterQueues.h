#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/String.h"
#include "config/WriterRecord.h"
#include "base/Queue.h"

// The suitability rule of the writer queues, apart from any lock: which of
// the given writers can take a job for `medium` at `speed`. An empty medium
// means "CD-R" and speed 0 means 1; a medium outside the eight kinds suits no
// writer. The result lists writer indexes in writer order.
std::vector<int> suitableWriters(const WriterRecord* writers, int writerCount, const char* medium, int speed);

// The writer a user names: its number as users see it (index + 1) or its
// display name. -1 when the name is empty or names no writer of the table.
int namedWriter(const WriterRecord* writers, int writerCount, const char* name);

// One queue per configured writer. A job stands in the queue of every writer
// that suits it and is served by the first of them at whose head it arrives.
// The own lock is always taken before a writer queue's lock; nothing is held
// while a job waits. The queue inherited from Queue stays empty: ids enter
// through join; its change signal wakes the waiting jobs after every join,
// acquire and remove.
class WriterQueues : public Queue {
public:
    // One empty queue for each of the given writers (copied: the queues keep
    // serving the writer table they were built for until the next reload).
    WriterQueues(const WriterRecord* writers, int writerCount);

    // Adds id to the queue of every suitable writer (only the one that
    // `writer` names, when it names one: see namedWriter); throws
    // "No <speed>x <medium> writer available!" (speed and medium as passed)
    // when none suits, or "too many users at the same time" when a queue is
    // full. In both cases the id is in no queue afterwards.
    void join(int id, const char* medium, int speed, const char* writer = "");
    // The smallest rank of id over all writer queues (notQueued when absent).
    int getRank(int id) override;
    // The first writer whose queue id heads; id stays there and leaves every
    // other queue. -1 when it heads none.
    int acquire(int id);
    // The writers whose queue id heads, lowest index first: those it could
    // take now.
    std::vector<int> headed(int id);
    // Like acquire, but takes `writer` when id heads its queue (else the
    // first headed one, as acquire).
    int acquire(int id, int writer);
    // Takes id out of every writer queue.
    void remove(int id) override;
    // Puts id into the queue of one writer only: something other than a job
    // that keeps the writer from the jobs behind it while it heads the
    // queue (a tool left running by an earlier server).
    void holdWriter(int writer, int id);

    // How many writers could serve a job of this kind (counted under the own
    // lock, as the parallel copies of a burn need it).
    int countSuitable(const char* medium, int speed, const char* writer = "");
    // namedWriter over the table these queues serve.
    int named(const char* writer) const;

    int numOfQueues() const { return static_cast<int>(queues.size()); }
    // The ids waiting for writer i, head first (for the status pages).
    std::vector<int> snapshot(int writer);

private:
    std::mutex ownLock;
    std::vector<WriterRecord> writers;
    std::vector<std::unique_ptr<Queue>> queues;
};

// The process-wide writer queues, replaced as a whole by initScheduling.
// Holders keep the object they got alive across a reload.
std::shared_ptr<WriterQueues> writerQueues();
void replaceWriterQueues(std::shared_ptr<WriterQueues> queues);
