/*
 * Copies what the connection knows of a job and what the writer's slot holds of the medium into
 * one record for the installed recorder. The slot is read at the moment of the call, so recordJob
 * belongs before freeWriterSlot, after which another job may take the slot.
 */
#include "burn/JobRecording.h"

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/JobRecord.h"
#include "base/Log.h"
#include "base/Wiring.h"
#include "burn/EngineContext.h"
#include "burn/WriterStatus.h"
#include "scheduling/OfflineJobs.h"

void recordJob(const EngineContext& engine, ClientChannel& client, int writer, const String& kind, const String& result)
{
    JobRecorder* recorder = wiring().jobs;
    // A job left for the next start is not recorded here either; the slot is then not even looked
    // at.
    if (recorder == nullptr || offlineJobs().leftForNextStart(client))
        return;
    const WriterStatus& slot = engine.writers.slot(writer);
    const MediumInfo& info = slot.mediumInfo;
    JobRecord r;
    r.userName = client.loginName().isEmpty() ? String("unknown") : client.loginName();
    r.peerName = client.peerAddress();
    r.clientUserName = client.clientName();
    r.connectionStart = client.connectedAt();
    r.sessionTime = client.sessionOpenedAt();
    r.jobStartTime = client.jobStartedAt();
    r.writer = writer;
    r.writerStartTime = slot.startTime;
    r.blocksTotal = info.blocksTotal;
    r.blocksCurrent = info.blocksCurrent;
    r.blocksRemaining = info.blocksRemaining;
    r.sectorSize = info.sectorSize;
    r.manufacturerIndex = info.manufacturerIndex;
    r.erasable = info.erasable != 0;
    r.speed = info.speed;
    r.kind = kind;
    r.result = result;
    // Only an Exception is caught; anything else the recorder throws reaches the caller.
    try {
        recorder->jobEnded(r);
    } catch (const Exception& e) {
        logWrite(logErrors, String("cannot record the job: ").append(e.getMessage()));
    }
}

void freeWriterSlot(const EngineContext& engine, int writer) { engine.writers.slot(writer).release(); }
