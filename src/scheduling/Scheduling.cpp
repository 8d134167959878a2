#include "scheduling/Scheduling.h"

#include <memory>

#include "base/Exception.h"
#include "base/Log.h"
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
    logWrite(5, String("numOfQueues = ").append(c.writerCount));
    logWrite(1, String("CD-writer used: \"")
                    .append(c.writerCount > 0 ? c.writers[0].displayName : String(""))
                    .append("\""));
    try {
        replaceStore(std::make_unique<Store>());
    } catch (const Exception& e) {
        // A spool directory that cannot be examined is reported to every
        // client that needs it, when the store is built on first use.
        logWrite(1, e.getMessage());
    }
    replaceAccounts(std::make_shared<Accounts>(config().accountsFile));
}
