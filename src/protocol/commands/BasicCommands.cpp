// noop and quit.

#include "base/Log.h"
#include "protocol/Command.h"
#include "protocol/commands/CommandSet.h"
#include "protocol/Server.h"

namespace {

void cmdNoop(Server& s, Command&) { s.sendOK("%s", ""); }

void cmdQuit(Server& s, Command&)
{
    logWrite(logCommands, "connection terminated by client");
    s.done = 1;
    s.sendOK("%s", "");
}

const CommandEntry commands[] = {{"noop", cmdNoop}, {"quit", cmdQuit}};

}  // namespace

void addBasicCommands() { CommandTable::add(commands); }
