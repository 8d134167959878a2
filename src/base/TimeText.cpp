/*
 * Formats local time through strftime into a 128-byte buffer; a result that does not fit gives
 * length 0.
 */
#include "base/TimeText.h"

String localTimeText(const char* format, time_t t)
{
    if (t == 0)
        t = ::time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char text[128];
    size_t n = std::strftime(text, sizeof text, format, &tm);
    return String(text, static_cast<int>(n));
}

String timeText(time_t t) { return localTimeText("%Y%m%d %H:%M:%S", t); }
