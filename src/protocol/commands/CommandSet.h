#pragma once

// The client protocol's commands, one group per file. installCommandSet puts
// every group into the command table; the start-up calls it before the first
// connection, and so does a test that dispatches real commands. Calling it
// again changes nothing.
void installCommandSet();

void addAudioCommands();
void addBasicCommands();
void addBurnCommands();
void addExportCommands();
void addIdentityCommands();
void addOptionCommands();
void addProjectCommands();
void addSessionCommands();
