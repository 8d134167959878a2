#pragma once

#include <initializer_list>

class Server;

// One command line split into words: word[0] is the command, word[1..5] its
// (already decoded) arguments; argc counts the arguments found.
struct Command {
    static constexpr int maxWords = 6;
    static constexpr int wordSize = 2048;
    char word[maxWords][wordSize] = {};
    int argc = 0;
    const char* line = "";  // the whole line as read
    const char* name() const { return word[0]; }
    const char* arg(int i) const { return word[i]; }  // 1-based like the words
};

using CommandHandler = void (*)(Server& server, Command& command);

struct CommandEntry {
    const char* name;
    CommandHandler handler;
};

// The table of commands. Each group of commands registers itself from its own
// file with a static CommandRegistration, so the dispatcher needs no list of
// every handler. Names are compared exactly.
class CommandTable {
public:
    static void add(const CommandEntry& entry);
    static const CommandEntry* find(const char* name);
};

struct CommandRegistration {
    CommandRegistration(std::initializer_list<CommandEntry> entries)
    {
        for (const CommandEntry& e : entries)
            CommandTable::add(e);
    }
};
