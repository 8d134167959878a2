/*
 * Answers questions about threads and buffers from the writer status table and passes cancel
 * checks to the shared basic filter; one static object serves every caller.
 */
#include "burn/BurnEngine.h"

#include "base/WaitForService.h"
#include "burn/WriterStatus.h"

int BurnEngine::writerOfThread(int threadId)
{
    return writerStatus().writerOfThread(threadId);
}

bool BurnEngine::writerBufferLow()
{
    return writerStatus().bufferLow();
}

void BurnEngine::reportWriterStates(ClientChannel&) {}

bool BurnEngine::filterCancel(ClientChannel& connection, bool lineWaiting)
{
    return basicFilterCancel(connection, lineWaiting);
}

BurnEngine& burnEngine()
{
    static BurnEngine engine;
    return engine;
}
