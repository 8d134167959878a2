#pragma once

#include <cstddef>

class Server;

// One command line split into words: word[0] is the command, word[1..5] its
// (already decoded) arguments; argc counts the arguments found.
struct Command {
    static constexpr int maxWords = 6;
    static constexpr int wordSize = 2048;
    // Only each word's first byte is set at first: a command is made for
    // every line, and clearing the whole 12 KB each time is measurable.
    Command()
    {
        for (char* w : word)
            w[0] = 0;
    }
    char word[maxWords][wordSize];
    int argc = 0;
    const char* line = "";  // the whole line as read
    const char* name() const { return word[0]; }
    const char* arg(int i) const { return word[i]; }  // 1-based like the words
    // Fills the words from a line as the scan "%s %s %s %s %s %s" reads it:
    // the command word and up to five arguments, further words ignored.
    void split(const char* text);
};

using CommandHandler = void (*)(Server& server, Command& command);

struct CommandEntry {
    const char* name;
    CommandHandler handler;
};

// The table of commands, filled by installCommandSet
// (protocol/commands/CommandSet.h) before the first connection and read
// without a lock from then on. Names are compared exactly; adding a name that
// is there already replaces its handler.
class CommandTable {
public:
    static void add(const CommandEntry& entry);
    template <std::size_t N>
    static void add(const CommandEntry (&entries)[N])
    {
        for (const CommandEntry& e : entries)
            add(e);
    }
    static const CommandEntry* find(const char* name);
};
