#include "protocol/commands/CommandSet.h"

void installCommandSet()
{
    addBasicCommands();
    addIdentityCommands();
    addOptionCommands();
    addSessionCommands();
    addAudioCommands();
    addExportCommands();
    addProjectCommands();
    // burnSession, burnCopy, blank and createImage: their guards and options
    // here, the work in the burning engine.
    addBurnCommands();
}
