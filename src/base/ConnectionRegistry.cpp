/*
 * Holds the process's single registry, built on first use, and waits on it for a reload to end.
 */
#include "base/ConnectionRegistry.h"

ConnectionRegistry& connectionRegistry()
{
    static ConnectionRegistry registry;
    return registry;
}

bool reloadRunsAfter(int milliseconds)
{
    ConnectionRegistry& registry = connectionRegistry();
    std::unique_lock<std::mutex> guard(registry.lock);
    // wait_for returns the predicate's final value, so running out of time gives true here.
    return !registry.reloadEnded.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                          [&] { return !registry.reloadRunning; });
}
