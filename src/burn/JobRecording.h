#pragma once

#include <ctime>

#include "base/String.h"

class ClientChannel;
struct EngineContext;

// Hands one finished (or failed) disc job to the records, with what the
// writer's status slot knows of the medium. kind: "S", "A", "I", "C", with
// "D" appended for a DVD; result: "OK" or the error message. The upload
// time comes from what the connection stored (its last burnSession and
// session), not from the job. Without a recorder installed nothing happens;
// a recorder's failure is only logged.
void recordJob(const EngineContext& engine, ClientChannel& client, int writer, const String& kind,
               const String& result);

// Frees a writer slot the calling thread held (as writer or as a copy's
// reader) at the end of a job.
void freeWriterSlot(const EngineContext& engine, int writer);
