#include "protocol/Command.h"

#include <cstring>
#include <vector>

namespace {
std::vector<CommandEntry>& table()
{
    static std::vector<CommandEntry> entries;
    return entries;
}
}  // namespace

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
