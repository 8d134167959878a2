#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Settings.h"

// One orvanta command: its options, its help and what it does. run returns
// the exit status, or throws JobFailed, UsageError or ConnectFailed.
struct CommandDef {
    const char* name;
    const char* synopsis;
    const char* help;
    std::vector<OptionDef> options;
    int (*run)(Settings& settings, const ParsedArgs& args);
};

const std::vector<CommandDef>& commands();
// The options every command takes.
const std::vector<OptionDef>& commonOptions();
