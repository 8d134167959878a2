#pragma once

class ClientChannel;
class Session;
struct EngineContext;

// The burnSession command: writes the connection's session to as many discs
// as the copies option asks, in parallel on up to ten suitable writers. Each
// copy waits for its writer and a usable disc, gets its image built (data
// sessions), is written by cdrecord, optionally verified, recorded and
// ejected. Returns when every copy is done; the first writer's failure is
// thrown (the other writers' failures are logged and recorded).
void burnSession(const EngineContext& engine, ClientChannel& client, Session& session);
