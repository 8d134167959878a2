#pragma once

#include "base/String.h"

class ClientChannel;

// The configured path of an external tool. "mkisofs" always uses
// mkisofsInternalPath; in simulation mode a tool uses its ...SimulationPath
// key when one exists; cdrecord and cdrdao otherwise use ...InternalPath, every
// other tool ...Path. Missing keys and wrong types throw the accessors'
// Exceptions.
String getToolPath(const char* toolName);

// The log file of the connection's next tool run:
// logDir/user/YYYYMMDDHHMMSS.nnn, with the connection's start time and its
// run counter (incremented here).
String nextChildLogPath(ClientChannel& connection);
