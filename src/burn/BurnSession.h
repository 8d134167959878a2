#pragma once

#include "base/String.h"

class ClientChannel;
class Session;
struct EngineContext;

// The burnSession command: writes the connection's session to as many discs
// as the copies option asks, in parallel on up to ten suitable writers. Each
// copy waits for its writer and a usable disc, gets its image built (data
// sessions), is written by cdrecord, optionally verified, recorded and
// ejected. Returns when every copy is done, with the text of the success
// reply; the first writer's failure is thrown (the other writers' failures
// are logged and recorded). With the setting retrySpoiledCopies, a copy
// whose disc the drive spoiled is burned again, that many times at most in
// the job, and both texts count the spoiled discs.
String burnSession(const EngineContext& engine, ClientChannel& client, Session& session);
