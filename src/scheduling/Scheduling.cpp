#include "scheduling/Scheduling.h"

#include <memory>

#include "base/Exception.h"
#include "base/Log.h"
#include "config/Config.h"
#include "protocol/Accounts.h"
#include "store/Store.h"

// The writer queues join this once the writer scheduling is built; until
// then the store and the accounts object are what a configuration sets up.
void initScheduling()
{
    if (config().isFatal())
        return;
    try {
        replaceStore(std::make_unique<Store>());
    } catch (const Exception& e) {
        // A spool directory that cannot be examined is reported to every
        // client that needs it, when the store is built on first use.
        logWrite(1, e.getMessage());
    }
    replaceAccounts(std::make_shared<Accounts>(config().accountsFile));
}
