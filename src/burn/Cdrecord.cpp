#include "burn/Cdrecord.h"

#include "base/Exception.h"
#include "base/LineReader.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "config/ToolPath.h"

namespace {

const char* const reloadPromptText = "Re-load disk and hit <CR>";

const char* writerDevice(int writerIndex)
{
    if (writerIndex < 0 || writerIndex >= Config::maxWriters)
        throw Exception("Internal error: no writer %d", writerIndex);
    return config().writers[writerIndex].toolDevice().c_str();
}

}  // namespace

Cdrecord::Cdrecord(int writerIndex, MediumInfo* info) : Cdrecord(getToolPath("cdrecord"), writerDevice(writerIndex), info)
{
}

Cdrecord::Cdrecord(const String& program, const char* device, MediumInfo* info)
    : Process(program), mediumInfo(info), writeStart(std::time(nullptr)), estimatedEnd(writeStart)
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
        if (reader != nullptr && reader->pendingText().indexOf(reloadPromptText) >= 0)
            throw Exception("Hardware error. Try again!");
        throw;
    }
    if (line != nullptr)
        parseLine(line);
    return line;
}

std::optional<String> Cdrecord::firstErrorText() const
{
    if (firstFailedOpcode >= 0)
        return commandStatus[firstFailedOpcode].errorText;
    if (mayNotFit)
        return String("may not fit");
    return std::nullopt;
}

void Cdrecord::throwFirstError()
{
    std::optional<String> error = firstErrorText();
    if (error && !error->isEmpty())
        throw Exception(*error);
    if (!toolError.isEmpty())
        throw Exception(toolError);
    int result = getResult();
    if (result > Process::signalBase && result < Process::signalBase + 65)
        throw Exception("cdrecord was killed (signal %d)", result - Process::signalBase);
    throw Exception("unknown cdrecord error");
}

std::optional<String> Cdrecord::lastErrorText() const
{
    if (lastFailedOpcode >= 0)
        return commandStatus[lastFailedOpcode].errorText;
    return std::nullopt;
}

void Cdrecord::writtenMB(int& done, int& total) const
{
    done = mbDone + mbCurrentTrack;
    total = mbTotal;
}
