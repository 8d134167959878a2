#include "config/ToolPath.h"

#include <ctime>
#include <string>

#include "base/ClientChannel.h"
#include "config/Config.h"

String getToolPath(const char* toolName)
{
    // The key rules live with the configuration, which the editor pages use too.
    return config().getToolPath(toolName);
}

namespace {

// The user name as one directory name below logDir. Anonymous users name
// themselves (the user command), so a name may hold "/" or be ".." and would
// otherwise place the run log, and the directories made for it, anywhere the
// server may write.
String logDirectoryName(const String& userName)
{
    if (userName.equals(".") || userName.equals(".."))
        return String("_");
    std::string name = userName.str();
    for (char& ch : name)
        if (ch == '/')
            ch = '_';
    return String(name);
}

}  // namespace

String nextChildLogPath(ClientChannel& connection)
{
    String path(config().active().logDir);
    int run = connection.nextRunNumber();
    struct tm tm = {};
    time_t start = connection.connectedAt();
    localtime_r(&start, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, run);
    path.append("/").append(logDirectoryName(connection.loginName())).append("/").append(stamp);
    return path;
}
