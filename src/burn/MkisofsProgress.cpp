/*
 * Hands every mkisofs line to the client first, then has the parser classify it and turns sizes,
 * written extents and percentages into hints and kept figures. The parser's number survives from
 * line to line, so it counts only together with the kind of the current line.
 */
#include "burn/MkisofsProgress.h"

#include "base/ClientChannel.h"
#include "base/Log.h"
#include "base/Process.h"
#include "burn/MkisofsArgs.h"
#include "burn/Progress.h"
#include "config/ToolPath.h"

MkisofsProgress::MkisofsProgress(ClientChannel& c, bool percentOnly) : client(c), onlyPercent(percentOnly) {}

void MkisofsProgress::line(const char* text)
{
    client.sendNamedText("MKISOFS", text);
    lines.parseLine(text);
    // The image itself goes to the client: its numbers are the image's.
    if (!onlyPercent && lines.imageSectors >= 0)
        imageSectors = lines.imageSectors;
    long n = lines.number;
    switch (lines.lineKind) {
        case MkisofsLines::extentsWritten:
            if (onlyPercent)
                break;
            // An extent is 2 KB: 14834 extents give 29668 KB, logged as 28 MB because the division
            // drops the rest.
            imageKBWritten = 2 * n;
            logWrite(logCommands, String::format(64, "mkisofs extentsWritten = %ld MB", imageKBWritten / 1024));
            client.sendNamedText("HINT", String::format(64, "KByte %ld", 2 * n));
            break;
        case MkisofsLines::sizeLine:
            if (!onlyPercent)
                client.sendNamedText("HINT", String::format(64, "KByte %ld", 2 * n));
            break;
        case MkisofsLines::percentLine:
            sendPercentDone(client, static_cast<double>(lines.percent));
            // 12.34 is sent with its fraction but kept as 12.
            percentDone = static_cast<int>(lines.percent);
            break;
        default:
            break;
    }
}
