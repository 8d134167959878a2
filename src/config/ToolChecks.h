#pragma once

#include "base/String.h"

class Config;

// The checks a reload makes of the machine, over the settings of one
// configuration: that each tool is there (and may run as root where it
// must), that the server's user can use its files and directories, and that
// the tools' versions are ones the burning engine can drive. The versions
// found are written into the configuration's version fields. Each check
// throws an Exception whose detail is the help the configuration pages show.
class ToolChecks {
public:
    // What checkTool requires of a tool besides being there.
    enum Requirement {
        present = 0,
        // The tool's "InternalPath" copy must be readable (outside
        // simulation) and the tool run as root.
        internalCopy = 1,
        asRoot = 4,
    };

    explicit ToolChecks(Config& settings) : c(settings) {}

    // Presence of one tool and what `requirements` (Requirement bits) ask.
    void checkTool(const char* name, int requirements);
    void checkSetuidRoot(const String& path);
    void checkFileAccess(const String& path, const char* label);
    // logDir, projectsDir and spoolDir: that they exist.
    void checkDirectories();
    // That a server not running as root may use logDir, projectsDir and
    // spoolDir.
    void checkTreeAccess();
    // Whether the server's user (uid, gid) may read and write the tree.
    static bool isTreeReadWritable(const String& path, int uid, int gid, int depth);
    static bool isTreeOwned(const String& path, int uid);
    void checkCdrecordVersion();
    void testMkisofs();
    void checkGrowisofsVersion();
    void checkMpg123Version();
    void checkOgg123Version();
    void checkSoxVersion();
    void checkForResMgrPatch(const char* tool);
    void checkGraceTime();
    // logDir/connects and logDir/log to uid and gid; failures are ignored.
    void chownLogs();

private:
    Config& c;
};
