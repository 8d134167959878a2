/*
 * Decides whether one rule of an output parser fits a line. The text and number kinds are answered
 * straight from the line, while a "reads" pattern is first vetted by conversions() and then given
 * to sscanf, whose numbers go into the match.
 */
#include "burn/ToolRules.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The conversions of a pattern in order ('d' or 'x'); -1 for a pattern that
// holds anything else, which is a mistake in a rule table.
int conversions(const char* pattern, char kinds[4])
{
    int n = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // "%d of %x" yields 'd', 'x' and 2; "%5d", "%ld" or a fifth field yields -1, so sscanf
        // never sees a conversion without a fitting target.
        if ((*p != 'd' && *p != 'x') || n == 4)
            return -1;
        kinds[n++] = *p;
    }
    return n;
}

}  // namespace

bool ruleMatches(RuleKind kind, const char* pattern, int minFields, const char* line, RuleMatch& match)
{
    match.line = line;
    match.count = 0;
    switch (kind) {
        case RuleKind::contains:
            return std::strstr(line, pattern) != nullptr;
        case RuleKind::startsWith:
            return std::strncmp(line, pattern, std::strlen(pattern)) == 0;
        case RuleKind::number: {
            const char* p = line;
            while (*p == ' ')
                ++p;
            return std::isdigit(static_cast<unsigned char>(*p)) != 0;
        }
        case RuleKind::reads:
            break;
    }
    char kinds[4];
    int fields = conversions(pattern, kinds);
    if (fields <= 0)
        return false;
    int signedValues[4] = {0, 0, 0, 0};
    unsigned hexValues[4] = {0, 0, 0, 0};
    void* targets[4];
    for (int i = 0; i < 4; ++i)
        targets[i] =
            i < fields && kinds[i] == 'x' ? static_cast<void*>(&hexValues[i]) : static_cast<void*>(&signedValues[i]);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int got = std::sscanf(line, pattern, targets[0], targets[1], targets[2], targets[3]);
#pragma GCC diagnostic pop
    // sscanf returns EOF, a negative number, when the line ends before the first conversion, as an
    // empty line does.
    if (got < 0)
        got = 0;
    // With minFields 2, "%d %d %d" accepts the line "4 8" and count becomes 2.
    int needed = minFields > 0 ? minFields : fields;
    if (got < needed)
        return false;
    for (int i = 0; i < got; ++i)
        match.values[i] = kinds[i] == 'x' ? static_cast<int>(hexValues[i]) : signedValues[i];
    match.count = got;
    return true;
}
