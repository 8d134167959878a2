/*
 * Holds the process's one registry, built on the first call.
 */
#include "base/ConnectionRegistry.h"

ConnectionRegistry& connectionRegistry()
{
    static ConnectionRegistry registry;
    return registry;
}
