/*
 * Starts mkisofs in the session directory and interprets the lines it prints. Each line goes to
 * the client first; then it is searched for the total size or a leading number, which is either a
 * count of extents or a percentage. The fields keep the latest values seen.
 */
#include "burn/MkisofsProgress.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/ClientChannel.h"
#include "base/Log.h"
#include "base/Process.h"
#include "burn/MkisofsArgs.h"
#include "config/ToolPath.h"

MkisofsProgress::MkisofsProgress(ClientChannel& c, bool percentOnly)
    : client(c), onlyPercent(percentOnly)
{
}

void MkisofsProgress::line(const char* text)
{
    client.sendNamedText("MKISOFS", text);
    static const char total[] = "Total extents scheduled to be written = ";
    if (!onlyPercent && std::strncmp(text, total, sizeof total - 1) == 0) {
        imageSectors = std::atol(text + sizeof total - 1);
        return;
    }
    const char* p = text;
    while (*p == ' ')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return;
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    // An extent is 2048 bytes, hence 2 KB: 51200 extents are 102400 KB, logged as 100 MB. The same
    // line then also meets the next test and sends the KByte hint.
    if (!onlyPercent && std::strncmp(end, " extents written", 16) == 0) {
        imageKBWritten = 2 * n;
        logWrite(3, String::format(64, "mkisofs extentsWritten = %ld MB", imageKBWritten / 1024));
    }
    if (!onlyPercent && *end == ' ') {
        client.sendNamedText("HINT", String::format(64, "KByte %ld", 2 * n));
    } else if (*end == '.') {
        // In "12.34% done" strtol stops at the dot, so the number is read again from its start.
        // The hint carries the fraction, percentDone keeps 12.
        double f = std::strtod(p, nullptr);
        client.sendNamedText("HINT", String::format(64, "%s %f", "percentDone", f));
        percentDone = static_cast<int>(f);
    }
}

void startMkisofs(Process& mkisofs, ClientChannel& client, const MkisofsInputs& inputs,
                  bool separateErrors)
{
    String log = nextChildLogPath(client);
    mkisofs.setLogFile(log.c_str());
    for (const String& arg : buildMkisofsArgList(inputs))
        mkisofs.addArg(arg);
    mkisofs.logArgs();
    mkisofs.start(inputs.sessionDir.c_str(), separateErrors);
}
