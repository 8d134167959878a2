#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "scheduling/WriterChoice.h"

class ClientChannel;
struct EngineContext;
class WriterQueues;

// What the copies of one job share when they take their writers: the
// writers the job has taken so far (each free writer gets one copy before
// any gets a second), and what a look into a free writer found, so that the
// next copy does not look into the same drives again. A look counts only
// until the job takes that writer: then its disc changes.
class JobWriters {
public:
    void took(int writer);
    std::vector<int> used();
    bool looked(int writer, DiscInWriter& disc);
    void remember(const DiscInWriter& disc);

private:
    std::mutex lock;
    std::vector<int> taken;
    std::map<int, DiscInWriter> seen;
};

// Takes a writer for a job whose turn has come (it heads at least one
// writer queue). When it heads several queues, so that several free writers
// could serve it, it looks into those drives first and takes the lowest one
// that holds a disc it can write (WriterChoice); else, and for a reader or a
// DVD job (whose discs cdrecord cannot tell apart), the lowest. -1 when
// the job heads no queue. With `job`, the copies of one job share their
// looks, and the free writers the job has not taken yet come first
// (writersForNextCopy).
int acquireLoadedFirst(const EngineContext& engine, ClientChannel& client, WriterQueues& queues, int jobNumber,
                       JobWriters* job = nullptr);
