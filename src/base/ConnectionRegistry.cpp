#include "base/ConnectionRegistry.h"

ConnectionRegistry& connectionRegistry()
{
    static ConnectionRegistry registry;
    return registry;
}

bool reloadIsRunning()
{
    ConnectionRegistry& registry = connectionRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.reloadRunning;
}
