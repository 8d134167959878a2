// The reload: the configuration files take effect, then the machine is
// checked against them in a fixed order. The first check that fails ends
// the reload and becomes the fatal problem, which refuses clients and is
// shown on the configuration pages until a later reload succeeds.

#include <unistd.h>

#include <cstdlib>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Process.h"
#include "config/Config.h"
#include "config/ToolChecks.h"
#include "config/WriterDetection.h"

namespace {

// Runs a program whose output only goes to the log.
void logRun(const String& program, std::initializer_list<const char*> args)
{
    // The outcome of the run is not looked at, so a program that ends with an error does not stop
    // the reload.
    Process p(program);
    for (const char* a : args)
        p.addArg(String(a));
    p.setLogFile(nullptr);
    p.run();
}

// How long one tool run of the reload may take: a bus scan of many drives,
// or a drive that spins a disc up before it answers, takes some seconds.
// DORizuverReloadToolSeconds sets another bound (tests, slow machines).
int toolSeconds()
{
    const char* text = std::getenv("DORizuverReloadToolSeconds");
    int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

}  // namespace

void Config::reload()
{
    logWrite(logErrors, "Config::reload() started");
    {
        std::lock_guard<std::mutex> guard(problemLock);
        if (problemLevel > 99 || problemMessage.indexOf("pending") >= 0) {
            problemMessage = "";
            problemHelp = "";
            problemLevel = 0;
        }
    }
    try {
        // A tool that hangs (a drive that stops answering the scan) must
        // not hold the reload, and with it the configuration, for ever.
        Process::RunLimit limit(toolSeconds());
        runReloadChecks();
        logWrite(logConnections, "Config::reload() finished");
    } catch (const Exception& e) {
        logWrite(logErrors, String("reload(): ").append(e.getMessage()));
        recordFatal(e.getMessage(), e.getDetail());
    }
}

void Config::runReloadChecks()
{
    ToolChecks tools(*this);
    WriterDetection drives(*this);
    logRun("/bin/uname", {"-a"});
    logRun("/bin/rpm", {"-q", "Orvanta"});
    logRun(active().cdrecordInternalPath, {"-version"});
    logRun(active().mkisofsInternalPath, {"-version"});

    bool filesRead = true;
    try {
        readFiles();
    } catch (const Exception& e) {
        logWrite(logConnections, e.getMessage());
        filesRead = false;
    }
    if (filesRead)
        for (const auto& it : items)
            logWrite(logTracing, String("\"").append(it->key).append("\" \"").append(activeText(*it)).append("\""));

    if (::geteuid() != static_cast<uid_t>(uid) || ::getegid() != static_cast<gid_t>(gid))
        throw Exception(
            String("Cannot set user \"").append(userName).append("\" and group \"").append(groupName).append("\""))
            .withDetail(String("Restart ")
                            .append("DORizuver")
                            .append(" as root by")
                            .append(" [")
                            .append("/etc/init.d")
                            .append("/DORizuver restart]"));

    tools.checkDirectories();

    if (active().cdrdao)
        tools.checkTool("cdrdao", ToolChecks::internalCopy);
    tools.checkTool("cdrecord", ToolChecks::internalCopy);
    if (active().dvdSupport) {
        tools.checkTool("dvd+rw-format", ToolChecks::present);
        tools.checkTool("dvd+rw-mediainfo", ToolChecks::present);
        tools.checkTool("growisofs", ToolChecks::present);
        tools.checkGrowisofsVersion();
    }
    tools.checkTool("mkisofs", ToolChecks::internalCopy);
    if (active().simulation) {
        const String& mkisofs = active().mkisofsInternalPath;
        if (::access(mkisofs.c_str(), R_OK) != 0)
            throw Exception(String("Cannot read the required tool ").append(mkisofs))
                .withDetail(String("/config/error/").append("mkisofs").append(".html"));
    }
    if (active().audioCDSupport) {
        if (active().mp3Decoding)
            tools.checkTool("mpg123", ToolChecks::present);
        if (active().oggDecoding)
            tools.checkTool("ogg123", ToolChecks::present);
        tools.checkTool("sox", ToolChecks::present);
    }
    tools.checkTool("setScheduler", ToolChecks::asRoot);
    if (active().verify)
        tools.checkTool("verify", ToolChecks::present);

    publishFileValues();

    tools.checkFileAccess(accountsFile, "accounts");
    if (pathExists(passwordFile))
        tools.checkFileAccess(passwordFile, "password");
    tools.checkTreeAccess();

    tools.testMkisofs();
    tools.checkCdrecordVersion();
    tools.checkGraceTime();
    std::unique_lock<std::mutex> table(writerTableLock);
    try {
        drives.detectWriters();
    } catch (const Exception&) {
        int found = 0;
        for (int i = 0; i < writerCount; ++i)
            found += writers[i].isReader() ? 0 : 1;
        if (found == 0)
            logWrite(
                logErrors,
                String("no CD or DVD writer found (")
                    .append(writerCount)
                    .append(" drives): check that a writer is "
                            "connected and switched on, that its device (/dev/sr0, ...) exists and that the server's "
                            "user may open it, and that cdrecordPath names a working cdrecord; without drives, "
                            "simulation=on runs the drive simulator"));
        throw;
    }
    // The names are asked of the block devices, so those are checked (and
    // made usable by the root gate) first.
    drives.checkRawDevices();
    for (int i = 0; i < writerCount; ++i)
        drives.inquireName(i);
    table.unlock();

    if (active().audioCDSupport) {
        if (active().mp3Decoding)
            tools.checkMpg123Version();
        if (active().oggDecoding) {
            tools.checkOgg123Version();
            if (ogg123Version.indexOf("1.0rc") >= 0)
                throw Exception(String("ogg123 ").append(ogg123Version).append(" does not work with Orvanta. Get 1.0!"))
                    .withDetail("/config/error/ogg123.html");
        }
        tools.checkSoxVersion();
    }

    publishFileValues();
    showFileValuesInEditor();
}
