#pragma once

#include <ctime>

#include "base/String.h"

// Local time as "YYYYMMDD HH:MM:SS"; 0 means now.
String timeText(time_t t = 0);
// Local time through a strftime format; 0 means now.
String localTimeText(const char* format, time_t t = 0);
