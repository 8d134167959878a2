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

namespace {
// White space as the "C" locale's isspace has it (the server keeps that
// locale): what separates the words of a command line.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// The words as "%2047s" scans them, one after another: blanks skipped, a
// word of up to 2047 bytes, and the rest of a longer one is the next word.
void Command::split(const char* text)
{
    line = text;
    const char* p = text;
    int n = 0;
    while (n < maxWords) {
        while (isBlank(*p))
            ++p;
        if (*p == 0)
            break;
        char* out = word[n];
        int length = 0;
        while (*p != 0 && !isBlank(*p) && length < wordSize - 1)
            out[length++] = *p++;
        out[length] = 0;
        ++n;
    }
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
