#pragma once

class ClientChannel;
class WriterQueues;

// Takes a writer for a job whose turn has come (it heads at least one
// writer queue). When it heads several queues, so that several free writers
// could serve it, it looks into those drives first and takes the lowest one
// that holds a disc it can write (WriterChoice); else, and for a reader or a
// DVD job (whose discs cdrecord cannot tell apart), the lowest. -1 when
// the job heads no queue.
int acquireLoadedFirst(ClientChannel& client, WriterQueues& queues, int jobNumber);
