/*
 * Joins one cdrecord process to its line parser. Each line passes through parsing(), which updates
 * the facts, ends the read with an exception when the run cannot go on, and otherwise hands the
 * line to the caller.
 */
#include "burn/CdrecordRun.h"

#include <fcntl.h>

#include "base/Exception.h"
#include "burn/BurnFailures.h"
#include "burn/EngineContext.h"
#include "config/Config.h"

CdrecordRun::CdrecordRun(const EngineContext& engine, ClientChannel& client, int writer, MediumInfo* info)
    : lines(info), run(engine, client, "cdrecord")
{
    // The number indexes the settings' writers just below, so it is checked before that.
    if (writer < 0 || writer >= Config::maxWriters)
        throw Exception("Internal error: no writer %d", writer);
    run.arg(String("dev=").append(engine.settings.writers[writer].toolDevice()));
    run.onUnfinishedLine([](const String& pending) {
        if (pending.indexOf(CdrecordLines::reloadPromptText) >= 0)
            throw Exception(String(CdrecordLines::endingText(CdrecordLines::Ending::reloadPrompt)));
    });
}

void CdrecordRun::start()
{
    // A descriptor the caller has put into how() before start() is kept, which is how track data
    // gets in.
    if (run.how().stdinFd < 0)
        run.how().stdinFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    run.start();
}

CdrecordRun::LineHandler CdrecordRun::parsing(const LineHandler& handle)
{
    // The handler is held by reference, so the returned function must not outlive it; both callers
    // use it up within their own call.
    return [this, &handle](const char* line) {
        lines.parseLine(line);
        CdrecordLines::Ending ending = lines.ending;
        if (ending != CdrecordLines::Ending::none) {
            // The stop has to come before the throw: once the exception leaves, nobody reads the
            // countdown and the tool would go on to write.
            if (CdrecordLines::endingStopsTool(ending))
                run.tool().stop();
            // It has a type of its own so that a caller can tell it from a plain failure.
            if (ending == CdrecordLines::Ending::restartWithoutMulti)
                throw RestartWithoutMulti();
            throw Exception(String(CdrecordLines::endingText(ending)));
        }
        handle(line);
    };
}

void CdrecordRun::readLines(const LineHandler& handle) { run.readLines(parsing(handle)); }

bool CdrecordRun::readUntilQuiet(const std::function<int()>& waitSeconds, const std::function<bool()>& quiet,
                                 const LineHandler& handle)
{
    return run.readUntilQuiet(waitSeconds, quiet, parsing(handle));
}

void CdrecordRun::throwFailure() { throw Exception(lines.failureText(run.result())); }
