#pragma once

#include <map>
#include <string>
#include <vector>

// The options of one command: "--name value", "--name=value", flags, and
// the short forms a command declares ("-o"). "--" ends the options.
struct OptionDef {
    const char* name;
    bool takesValue;
    char shortName = 0;
};

struct ParsedArgs {
    std::map<std::string, std::string> options;  // flags map to ""
    std::vector<std::string> words;

    bool has(const std::string& name) const { return options.count(name) > 0; }
    std::string value(const std::string& name, const std::string& otherwise = "") const
    {
        auto it = options.find(name);
        return it == options.end() ? otherwise : it->second;
    }
};

// Throws UsageError for an unknown option or a missing value.
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& known);

// A whole number from low to high; UsageError naming the option otherwise.
int parseNumberOption(const std::string& text, const std::string& option, int low, int high);
