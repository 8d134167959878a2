#include "scheduling/Scheduling.h"

#include <memory>

#include "base/ConnectionRegistry.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/Wiring.h"
#include "config/Accounts.h"
#include "config/Config.h"
#include "scheduling/WriterQueues.h"
#include "store/Store.h"

void initScheduling()
{
    if (config().isFatal())
        return;
    Config& c = config();
    replaceWriterQueues(std::make_shared<WriterQueues>(c.writers, c.writerCount));
    logWrite(logTracing, String("numOfQueues = ").append(c.writerCount));
    // Readers come first in the table: each drive is named as what it is.
    for (int i = 0; i < c.writerCount; ++i)
        logWrite(logErrors, String(c.writers[i].isReader() ? "CD-ROM used: \"" : "CD-writer used: \"")
                                .append(c.writers[i].displayName)
                                .append("\""));
    try {
        replaceStore(std::make_unique<Store>());
    } catch (const Exception& e) {
        // A spool directory that cannot be examined is reported to every
        // client that needs it, when the store is built on first use.
        logWrite(logErrors, e.getMessage());
    }
    replaceAccounts(std::make_shared<Accounts>(config().accountsFile));
}

namespace {
// One reload at a time: a second request waits for the first to end.
std::mutex oneReload;

// Marks the reload running for as long as it lives.
struct RunningReload {
    RunningReload() { connectionRegistry().reloadRunning = true; }
    ~RunningReload()
    {
        ConnectionRegistry& registry = connectionRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.reloadRunning = false;
        registry.reloadEnded.notify_all();
    }
};
}  // namespace

// The registry's lock decides whether the reload runs now and marks it
// running; it is not held while the reload's tools run, so that new
// connections are answered (and refused, see Server::greet) meanwhile.
void requestReload()
{
    std::lock_guard<std::mutex> one(oneReload);
    ConnectionRegistry& registry = connectionRegistry();
    std::unique_ptr<RunningReload> running;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (registry.openConnections > 0) {
            registry.reloadPending = true;
            logWrite(logCommands,
                     String("reload pending: ").append(registry.openConnections).append(" connections open"));
            return;
        }
        registry.reloadPending = false;
        running = std::make_unique<RunningReload>();
    }
    config().reload();
    if (WriterActivity* writers = wiring().writers)
        writers->resetWriters();
    initScheduling();
}
