/*
 * Finds the path of a tool through the configuration and names the log file for the next child
 * process, as the log directory, the user's name and a stamp.
 */
#include "burn/ToolPath.h"

#include <ctime>

#include "config/Config.h"
#include "protocol/Server.h"

String getToolPath(const char* toolName)
{
    // The key rules live with the configuration, which the editor pages use too.
    return config().getToolPath(toolName);
}

String nextChildLogPath(Server& server)
{
    String path(config().getActiveValue("logDir"));
    // The start time is the same for each run of a connection, so the counter keeps the names
    // apart: the seventh run ends in ".007".
    server.runCounter++;
    struct tm tm = {};
    time_t start = server.startTime;
    localtime_r(&start, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, server.runCounter);
    path.append("/").append(server.userName).append("/").append(stamp);
    return path;
}
