/*
 * Turns the facts that parseLine has gathered into what callers report: the wording of an ending,
 * the error of a failed run and the megabytes written. Apart from the constructor, nothing here
 * changes the object, so the questions may be asked during a run as well as after it.
 */
#include "burn/CdrecordLines.h"

#include "base/Process.h"

CdrecordLines::CdrecordLines(MediumInfo* info)
    : mediumInfo(info), writeStart(std::time(nullptr)), estimatedEnd(writeStart)
{
}

const char* CdrecordLines::endingText(Ending ending)
{
    switch (ending) {
        case Ending::none:
            break;
        case Ending::firstWritableAddress:
            return "can't read first writable address";
        case Ending::mayNotFit:
            return "may not fit";
        case Ending::restartWithoutMulti:
            return "restartWithoutMulti";
        case Ending::reloadPrompt:
            return "Hardware error. Try again!";
        case Ending::highSpeedMedium:
            return "Trying to use high speed medium on low speed writer.";
    }
    return "";
}

bool CdrecordLines::endingStopsTool(Ending ending)
{
    return ending == Ending::mayNotFit || ending == Ending::restartWithoutMulti;
}

std::optional<String> CdrecordLines::firstErrorText() const
{
    // The text is empty when the sense line had no parentheses, which is why failureText tests for
    // emptiness as well as for presence.
    if (firstFailedOpcode >= 0)
        return commandStatus[firstFailedOpcode].errorText;
    if (mayNotFit)
        return String("may not fit");
    return std::nullopt;
}

std::optional<String> CdrecordLines::lastErrorText() const
{
    if (lastFailedOpcode >= 0)
        return commandStatus[lastFailedOpcode].errorText;
    return std::nullopt;
}

String CdrecordLines::failureText(int result) const
{
    std::optional<String> error = firstErrorText();
    if (error && !error->isEmpty())
        return *error;
    if (!toolError.isEmpty())
        return toolError;
    // Only signals 1 to 64 fit here: a result of signalBase + 9 is reported as signal 9.
    if (result > Process::signalBase && result < Process::signalBase + 65)
        return String::format(64, "cdrecord was killed (signal %d)", result - Process::signalBase);
    return String("unknown cdrecord error");
}

void CdrecordLines::writtenMB(int& done, int& total) const
{
    // trackProgress moves a finished track out of mbCurrentTrack into mbDone, so the sum counts it
    // once.
    done = mbDone + mbCurrentTrack;
    total = mbTotal;
}
