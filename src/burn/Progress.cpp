#include "burn/Progress.h"

#include <algorithm>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/Log.h"
#include "burn/CdrdaoLines.h"
#include "burn/CdrecordLines.h"
#include "burn/WriterStatus.h"

namespace {

// Percent of done in total; a total of 0 counts as finished.
int percentOf(int done, int total) { return total == 0 ? 100 : done * 100 / total; }

void sendTrackProgress(ClientChannel& client, WriterStatus& writer, int done, int total, double following)
{
    client.sendNamedText("HINT", String::format(64, "Track 01: %d of %d", done, total));
    writer.percentDone = percentOf(done, total);
    writer.clock.progress(writer.state, done, total, following);
    sendPercentDone(client, writer.percentDone);
}

// What fixing the disc costs, in megabytes written at the pace of the data:
// the lead-in and lead-out (longer for a first session), a rewritable disc
// slower, as cdrecord's own fixation estimate weighs them.
double fixationMB(const MediumInfo& info)
{
    int lead = info.blocksCurrent == info.blocksTotal ? 11250 : 6750;
    return lead * 2048.0 / 1048576.0 * (info.erasable ? 2.2 : 1.4);
}

}  // namespace

void sendProgressWord(ClientChannel& client, const char* word) { client.sendNamedText("HINT", String(word)); }

void notePercent(WriterStatus& writer, int percent)
{
    writer.percentDone = percent;
    writer.clock.progress(writer.state, percent, 100);
}

void sendPercentDone(ClientChannel& client, int percent)
{
    client.sendNamedText("HINT", String::format(32, "%s %d", "percentDone", percent));
}

void sendCapacity(ClientChannel& client, int totalKB, int freeBeforeKB, int freeAfterKB)
{
    client.sendNamedText("HINT", String::format(96, "capacity %d %d %d", totalKB, freeBeforeKB, freeAfterKB));
}

void sendPercentDone(ClientChannel& client, double percent)
{
    client.sendNamedText("HINT", String::format(64, "%s %f", "percentDone", percent));
}

void reportCdrecordLine(ClientChannel& client, WriterStatus& writer, const CdrecordLines& cdrecord, const char* line)
{
    client.sendNamedText("CDRECORD", String(line));
    const MediumInfo& info = cdrecord.mediumInfo != nullptr ? *cdrecord.mediumInfo : writer.mediumInfo;
    if (cdrecord.lineKind == CdrecordLines::blockCounts) {
        // Kilobytes: of the disc, free before the write, and free after it
        // together with the lead-in and lead-out a session needs.
        int lead = info.blocksCurrent == info.blocksTotal ? 11250 : 6750;
        int factor = info.sectorSize / 512;
        int after = std::max(info.blocksRemaining - lead, 0);
        sendCapacity(client, factor * info.blocksTotal / 2, factor * info.blocksCurrent / 2, factor * after / 2);
    } else if (cdrecord.lineKind == CdrecordLines::trackProgress) {
        int done = 0, total = 0;
        cdrecord.writtenMB(done, total);
        sendTrackProgress(client, writer, done, total, fixationMB(info));
        writer.fifo = cdrecord.fifo;
    } else if (cdrecord.lineKind == CdrecordLines::fixationStarts) {
        writer.fifo = 100;
        writer.percentDone = 0;
        writer.state = writerFixating;
        writer.clock.follow(writerFixating);
        sendProgressWord(client, "fixating");
    } else if (cdrecord.lineKind == CdrecordLines::fixationEnds) {
        writer.percentDone = 100;
        sendPercentDone(client, 100);
        String text("Fixating speed = ");
        text.append(info.speed.load());
        if (info.erasable)
            text.append(", RW");
        if (info.blocksTotal == info.blocksCurrent)
            text.append(", first session");
        text.append(", estimated = ").append(cdrecord.fixationSeconds);
        logWrite(logTracing, text);
    }
}

int reportFixationProgress(ClientChannel& client, WriterStatus& writer, const CdrecordLines& cdrecord,
                           int silentSeconds)
{
    int expected = cdrecord.fixationSeconds > 0 ? cdrecord.fixationSeconds : 240;
    // The pace the write was measured at knows this drive better than its
    // nominal speed: the percentage then agrees with the time left.
    std::shared_ptr<const StepSample> timed = writer.clock.sample();
    if (timed && timed->state == writerFixating && timed->expectedMs > 0)
        expected = static_cast<int>(std::max(1LL, (timed->expectedMs + 500) / 1000));
    int percent = std::min(100, silentSeconds * 100 / expected);
    writer.percentDone = percent;
    sendPercentDone(client, percent);
    if (percent == 100)
        logWrite(logTracing, String("Fixating percent = ").append(percent));
    else
        Log::process().debug("fixating", "percent = %d", percent);
    return percent;
}

void reportCdrdaoLine(ClientChannel& client, WriterStatus& writer, const CdrdaoLines& cdrdao, const char* line)
{
    client.sendNamedText("CDRECORD", String(line));
    if (cdrdao.lineKind != CdrdaoLines::writeProgress)
        return;
    sendTrackProgress(client, writer, cdrdao.mbWritten, cdrdao.mbTotal, 0);
    writer.fifo = cdrdao.buffer;
}
