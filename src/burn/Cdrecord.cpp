/*
 * Runs cdrecord for one writer and turns its output into returned lines or exceptions. Each line
 * read goes through the CdrecordLines member, whose ending then decides whether the caller gets
 * the line or a throw. Those accumulated lines, with the child's result, also supply the text
 * throwFirstError throws.
 */
#include "burn/Cdrecord.h"

#include "base/Exception.h"
#include "base/LineReader.h"
#include "burn/BurnFailures.h"
#include "config/Config.h"
#include "burn/EngineContext.h"

namespace {

const char* writerDevice(const Config& settings, int writerIndex)
{
    // Valid indexes run from 0 to maxWriters - 1; -1, for example, throws here instead of indexing
    // outside the array.
    if (writerIndex < 0 || writerIndex >= Config::maxWriters)
        throw Exception("Internal error: no writer %d", writerIndex);
    return settings.writers[writerIndex].toolDevice().c_str();
}

}  // namespace

Cdrecord::Cdrecord(const EngineContext& engine, int writerIndex, MediumInfo* info)
    : Cdrecord(engine.toolPath("cdrecord"), writerDevice(engine.settings, writerIndex), info)
{
}

Cdrecord::Cdrecord(const String& program, const char* device, MediumInfo* info) : Process(program), lines(info)
{
    addArg("dev=%s", device);
}

const char* Cdrecord::readLine(int timeoutSeconds)
{
    if (!inputClosed) {
        closeStdin();
        inputClosed = true;
    }
    const char* line = nullptr;
    try {
        line = Process::readLine(timeoutSeconds);
    } catch (const Exception&) {
        // The prompt has no line end, so it may sit unfinished in the reader
        // while the caller's time-out strikes.
        LineReader* reader = getReader();
        if (reader != nullptr && reader->pendingText().indexOf(CdrecordLines::reloadPromptText) >= 0)
            throw Exception(String(CdrecordLines::endingText(CdrecordLines::Ending::reloadPrompt)));
        // Without the prompt in the pending text, the original exception goes on unchanged.
        throw;
    }
    if (line == nullptr)
        return nullptr;
    lines.parseLine(line);
    CdrecordLines::Ending ending = lines.ending;
    if (ending != CdrecordLines::Ending::none) {
        // The stop has to precede both throws below, since neither returns here to end the child.
        if (CdrecordLines::endingStopsTool(ending))
            stop();
        if (ending == CdrecordLines::Ending::restartWithoutMulti)
            throw RestartWithoutMulti();
        throw Exception(String(CdrecordLines::endingText(ending)));
    }
    return line;
}

void Cdrecord::throwFirstError() { throw Exception(lines.failureText(getResult())); }
