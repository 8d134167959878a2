/*
 * Turns a command's arguments into named options and plain words, and checks numeric option
 * values. Parsing is one pass from left to right, steered by the table of known options, which
 * decides whether an option takes the argument after it. Problems leave as UsageError, so a caller
 * that gets a result has only known options in it.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>

#include "Errors.h"

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& known)
{
    ParsedArgs parsed;
    auto find = [&](const std::string& name) -> const OptionDef* {
        for (const OptionDef& s : known)
            if (name == s.name)
                return &s;
        return nullptr;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            parsed.words.insert(parsed.words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        std::string name, value;
        bool hasValue = false;
        if (a.rfind("--", 0) == 0) {
            name = a.substr(2);
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                hasValue = true;
            }
        } else if (a.size() == 2 && a[0] == '-' && a[1] != '-') {
            // "-o" sets only the name here; its value, if it takes one, comes from the next
            // argument further down.
            for (const OptionDef& s : known)
                if (s.shortName == a[1])
                    name = s.name;
            if (name.empty())
                throw UsageError("unknown option " + a);
        } else {
            parsed.words.push_back(a);
            continue;
        }
        // Tested before the lookup, so the user reads this explanation and not "unknown option".
        if (name == "password")
            throw UsageError(
                "a password is never given on the command line: "
                "use ORVANTA_PASSWORD, --password-file FILE (mode 600) or the prompt");
        const OptionDef* option = find(name);
        if (option == nullptr)
            throw UsageError("unknown option --" + name);
        if (option->takesValue && !hasValue) {
            if (i + 1 >= args.size())
                throw UsageError("--" + name + " needs a value");
            // The next argument is taken whatever it looks like: "--session --multi" names a
            // session "--multi".
            value = args[++i];
        } else if (!option->takesValue && hasValue) {
            throw UsageError("--" + name + " takes no value");
        }
        // A repeated option keeps its last value.
        parsed.options[name] = value;
    }
    return parsed;
}

int parseNumberOption(const std::string& text, const std::string& option, int low, int high)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character that is no digit, so "8x" leaves end on the x and is
    // refused.
    if (text.empty() || *end != 0 || errno != 0 || v < low || v > high)
        throw UsageError("--" + option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not " + text);
    return static_cast<int>(v);
}
