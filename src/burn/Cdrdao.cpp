#include "burn/Cdrdao.h"

Cdrdao::Cdrdao(const String& program, MediumInfo* info) : Process(program), lines(info) {}

const char* Cdrdao::readLine(int timeoutSeconds)
{
    // cdrdao never needs an answer from us; a closed input keeps any
    // question it might ask from waiting for ever.
    if (!inputClosed) {
        closeStdin();
        inputClosed = true;
    }
    const char* line = Process::readLine(timeoutSeconds);
    if (line != nullptr)
        lines.parseLine(line);
    return line;
}
