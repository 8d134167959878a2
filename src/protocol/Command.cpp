#include "protocol/Command.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
std::vector<CommandEntry>& table()
{
    static std::vector<CommandEntry> entries;
    return entries;
}
}  // namespace

void Command::split(const char* text)
{
    line = text;
    int n = std::sscanf(text, "%2047s %2047s %2047s %2047s %2047s %2047s", word[0], word[1], word[2], word[3], word[4],
                        word[5]);
    if (n < 0)
        n = 0;
    argc = n > 0 ? n - 1 : 0;
}

void CommandTable::add(const CommandEntry& entry)
{
    for (CommandEntry& e : table()) {
        if (std::strcmp(e.name, entry.name) == 0) {
            e = entry;
            return;
        }
    }
    table().push_back(entry);
}

const CommandEntry* CommandTable::find(const char* name)
{
    for (const CommandEntry& e : table())
        if (std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}
