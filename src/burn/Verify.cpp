/*
 * Runs the verifier program on a written disc and its source, and turns its output into progress
 * and a verdict. Runs without the laser, and sources that are neither a directory, a block device,
 * an image nor a device path, return before the slot is touched. Otherwise the slot goes to
 * verifying, the disc may be reloaded, and each line passes through VerifierLines, whose counts
 * feed the percentage and the final exception.
 */
#include "burn/Verify.h"

#include <sys/stat.h>

#include <cstring>

#include "base/ClientChannel.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/Process.h"
#include "burn/BurnControl.h"
#include "burn/EngineContext.h"
#include "burn/MediumInspection.h"
#include "burn/Progress.h"
#include "burn/ToolRun.h"
#include "burn/VerifierLines.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "config/ToolPath.h"

void verifyWrite(const EngineContext& engine, ClientChannel& client, int writer, const String& source)
{
    logWrite(logCommands, "Server::verify()");
    const Config& c = engine.settings;
    const JobOptions& options = client.options();
    if (options.laserOff || !c.laser)
        return;
    struct stat st;
    // A source that stat cannot find leaves both flags false and is judged by its text alone:
    // ".iso" anywhere in it or a leading "/dev/" still lets it through.
    bool tree = ::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    bool blockDevice = ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
    if (!tree && !blockDevice && std::strstr(source.c_str(), ".iso") == nullptr &&
        std::strncmp(source.c_str(), "/dev/", 5) != 0)
        return;
    WriterStatus& slot = engine.writers.slot(writer);
    slot.percentDone = 0;
    slot.state = writerVerifying;
    sendProgressWord(client, "verifying");
    // The reload lets the drive read the disc anew; a drive whose loader
    // takes an ejected disc away would bring a blank one instead.
    if (client.reloadBeforeVerify() && !MediumInspection::takesDiscsAway(writer)) {
        MediumInspection inspection(engine, client, options);
        inspection.ejectOnly();
        inspection.load();
    }
    // A false set beforehand holds for one verification only.
    client.reloadBeforeVerify() = true;

    const WriterRecord& record = c.writers[writer];
    ToolRun verifier(engine, client, "verify");
    String speedKey = String(record.deviceKey).append(".CD");
    int maxSpeed = 0;
    try {
        maxSpeed = c.getActiveInt(speedKey.c_str());
    } catch (const Exception&) {
        maxSpeed = record.maxSpeeds[CD];
    }
    if (maxSpeed > 0)
        verifier.arg(String::format(32, "maxSpeed=%d", maxSpeed));
    verifier.arg(source);
    verifier.arg(record.rawDevice);
    verifier.start();

    const MediumInfo& info = slot.mediumInfo;
    // Kilobytes written: 358400 blocks of 2048 bytes give 358400 * 4 / 2 = 716800, so 350 MB
    // compared are 350 * 102400 / 716800 = 50 percent. Without usable block counts the 102400
    // below makes the percentage equal to the megabytes.
    long totalKB = static_cast<long>(info.blocksCurrent - info.blocksRemaining) * (info.sectorSize / 512) / 2;
    if (totalKB <= 0)
        totalKB = 102400;
    VerifierLines lines;
    bool cancelled = false;
    verifier.readLines([&](const char* line) {
        if (*line == '\0')
            return;
        client.sendNamedText("DEZovivuv", String(line));
        lines.parseLine(line);
        if (lines.lineKind == VerifierLines::progress) {
            int percent = static_cast<int>(static_cast<long>(lines.mbVerified) * 102400 / totalKB);
            notePercent(slot, percent);
            sendPercentDone(client, percent);
        }
        // Reading goes on after cancel() until the output ends; the flag keeps later lines from
        // cancelling again.
        if (!cancelled && engine.control.isCommandCancelled(client)) {
            logWrite(logTracing, "cancelling DEZovivuv...");
            verifier.tool().cancel();
            cancelled = true;
        }
    });
    int result = verifier.result();
    if (lines.errors > 0 && tree)
        throw Exception(String().append(lines.errors).append(" verify errors"));
    if (cancelled)
        return;
    if (result != 0)
        throw Exception(lines.lastLine.isEmpty() ? String("verify failed") : lines.lastLine);
}
