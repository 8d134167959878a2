#include "base/TimeText.h"

#include <cstdio>

String timeText(time_t t)
{
    if (t == 0)
        t = ::time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return String(text);
}
