#pragma once

#include <cstddef>

// The output parsers of the tools are tables of rules, tried in order on
// each line until one applies:
//   contains    the pattern occurs anywhere in the line
//   startsWith  the line begins with the pattern
//   reads       the line matches the scanf-style pattern (only %d and %x,
//               at most four) and fills at least minFields of its fields
//               (0: all of them)
//   number      the line begins with a decimal number, blanks before it
//               allowed (the pattern is not used)
// A rule's apply receives the line and the numbers read.
enum class RuleKind { contains, startsWith, reads, number };

struct RuleMatch {
    const char* line = nullptr;
    int values[4] = {0, 0, 0, 0};
    int count = 0;  // fields filled (reads), 0 for the other kinds
};

template <class Parser>
struct ToolRule {
    RuleKind kind;
    const char* pattern;
    int minFields;
    void (*apply)(Parser& parser, const RuleMatch& match);
};

// Whether one rule's pattern applies to the line; fills the match.
bool ruleMatches(RuleKind kind, const char* pattern, int minFields, const char* line, RuleMatch& match);

// Applies the first rule that matches; false when none does.
template <class Parser, size_t N>
bool applyFirstRule(const ToolRule<Parser> (&rules)[N], Parser& parser, const char* line)
{
    for (const ToolRule<Parser>& rule : rules) {
        RuleMatch match;
        if (ruleMatches(rule.kind, rule.pattern, rule.minFields, line, match)) {
            rule.apply(parser, match);
            return true;
        }
    }
    return false;
}
