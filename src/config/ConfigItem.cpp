#include "config/ConfigItem.h"

#include <climits>
#include <cstring>

#include "base/Exception.h"

namespace {
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool parseBoolean(const String& text)
{
    const char* p = text.c_str();
    int begin = 0;
    int end = text.length();
    while (begin < end && isBlankOrTab(p[begin]))
        ++begin;
    while (end > begin && isBlankOrTab(p[end - 1]))
        --end;
    // For "\ton " the loops stop at begin 1 and end 3, which leaves "on". An empty or blank text
    // leaves an empty word, which matches nothing and throws.
    String word = text.substring(begin, end);
    if (word.equals("1") || word.equalsIgnoreCase("on") || word.equalsIgnoreCase("true"))
        return true;
    if (word.equals("0") || word.equalsIgnoreCase("off") || word.equalsIgnoreCase("false"))
        return false;
    throw Exception("invalid boolean");
}

int parseInt(const String& text)
{
    const char* p = text.c_str();
    int n = text.length();
    int i = 0;
    // Only blanks are skipped here, not tabs, and a blank after the digits is refused by the loop
    // below.
    while (i < n && p[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        ++i;
    }
    // Wrap-around arithmetic: an over-long number gives some value rather
    // than undefined behaviour.
    unsigned value = 0;
    // With 32-bit integers "4294967297" wraps to 1.
    for (; i < n; ++i) {
        char c = p[i];
        if (c < '0' || c > '9')
            throw Exception(String("invalid integer <").append(text).append(">"));
        value = value * 10u + static_cast<unsigned>(c - '0');
    }
    // For "-12" the loop yields 12, and 0u - 12 converts to -12 in the return.
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

String settingText(const SettingValue& value)
{
    if (const bool* b = std::get_if<bool>(&value))
        return String(*b ? "on" : "off");
    if (const int* i = std::get_if<int>(&value))
        return String().append(*i);
    return std::get<String>(value);
}

int SettingRange::check(const String& key, int value) const
{
    if (value >= min && value <= max)
        return value;
    String message(key);
    if (max == INT_MAX)
        message.append(" must be at least ").append(min);
    else
        message.append(" must be between ").append(min).append(" and ").append(max);
    throw Exception(message);
}

ConfigItem::ConfigItem(const String& k, SettingKind kd, SettingField f, const SettingValue& v)
    : key(k), kind(kd), field(f), defaultValue(v), editorValue(v), fileValue(v)
{
}

ConfigItem::ConfigItem(const String& k, bool v) : ConfigItem(k, SettingKind::boolean, std::monostate(), v) {}

ConfigItem::ConfigItem(const String& k, int v) : ConfigItem(k, SettingKind::integer, std::monostate(), v) {}

// Needed for string literals: without this overload a literal would convert to bool in preference
// to String and create a Boolean item.
ConfigItem::ConfigItem(const String& k, const char* v) : ConfigItem(k, String(v)) {}

ConfigItem::ConfigItem(const String& k, const String& v) : ConfigItem(k, SettingKind::text, std::monostate(), v) {}

SettingValue ConfigItem::parseValue(const String& text) const
{
    switch (kind) {
        case SettingKind::boolean:
            return parseBoolean(text);
        case SettingKind::integer:
            return parseInt(text);
        case SettingKind::text:
        case SettingKind::path:
            break;
    }
    return text;
}

SettingValue ConfigItem::parse(const String& text) const
{
    SettingValue v = parseValue(text);
    if (range)
        range->check(key, std::get<int>(v));
    return v;
}

void ConfigItem::setFileValue(const String& text) { fileValue = parse(text); }

void ConfigItem::setEditorValue(const String& text) { editorValue = parse(text); }

void ConfigItem::copyFileToEditor() { editorValue = fileValue; }

void ConfigItem::copyEditorToFile()
{
    if (key.equals("password"))
        return;
    fileValue = editorValue;
}

String ConfigItem::renderFileLine() const { return String(key).append("=").append(settingText(fileValue)); }

String ConfigItem::editorText() const
{
    if (const bool* b = std::get_if<bool>(&editorValue))
        return String(*b ? "true" : "false");
    return settingText(editorValue);
}
