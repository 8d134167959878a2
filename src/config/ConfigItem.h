#pragma once

#include <climits>
#include <optional>
#include <variant>

#include "base/String.h"
#include "config/Settings.h"

// What a row's text means: text and path read alike (the text itself); a
// path names a file or directory of the machine.
enum class SettingKind { boolean, integer, text, path };

// The validator of an integer row: values outside [min, max] fail like a
// value that is no number.
struct SettingRange {
    int min;
    int max;
    // Throws "KEY must be between MIN and MAX" (or "at least MIN").
    int check(const String& key, int value) const;
};

// The field of Settings a row is bound to (none: a row made at run time,
// the drives' speed rows "device.*").
using SettingField = std::variant<std::monostate, bool Settings::*, int Settings::*, String Settings::*>;

// One setting with its values: the built-in default, the value the
// configuration pages edit and the value read from (and written to) the
// configuration file, all of the row's type. The value in effect is the
// bound field of Config::active() (rows without a field keep it in the
// active values too, by key).
class ConfigItem {
public:
    // A row bound to a field of Settings.
    ConfigItem(const String& key, SettingKind kind, SettingField field, const SettingValue& defaultValue);
    // A row without a field.
    ConfigItem(const String& key, bool defaultValue);
    ConfigItem(const String& key, int defaultValue);
    ConfigItem(const String& key, const char* defaultValue);
    ConfigItem(const String& key, const String& defaultValue);
    ConfigItem(const ConfigItem&) = delete;
    ConfigItem& operator=(const ConfigItem&) = delete;

    bool isBoolean() const { return kind == SettingKind::boolean; }
    bool isInteger() const { return kind == SettingKind::integer; }
    bool isString() const { return kind == SettingKind::text || kind == SettingKind::path; }

    // Text parsed by the row's type (parseBoolean, parseInt, or the text
    // itself); throws on a parse error. parse checks it by the row's
    // validator too.
    SettingValue parseValue(const String& text) const;
    SettingValue parse(const String& text) const;
    // Parse text into the file or editor value. An error leaves the value.
    void setFileValue(const String& text);
    void setEditorValue(const String& text);
    void copyFileToEditor();
    // The configuration password never goes to the configuration file, so
    // the item "password" is left alone here.
    void copyEditorToFile();
    // key=value of the file value, booleans written "on"/"off".
    String renderFileLine() const;
    // The editor value as the pages show it ("true"/"false" for a boolean).
    String editorText() const;

    String key;
    SettingKind kind;
    SettingField field;
    std::optional<SettingRange> range;
    SettingValue defaultValue;
    SettingValue editorValue;
    SettingValue fileValue;
    String editorMessage;
    int lineNo = -1;

    // --- the row's place in the written configuration ----------------------
    // The section of the configuration text (1-7; 0: the writer leaves the
    // setting out) and the setting's place in it.
    int section = 0;
    int order = 0;
    enum Flag : unsigned {
        notSaved = 1u << 0,  // saving the edited values leaves its line alone
        toolPath = 1u << 1,  // written as the path the tool is run from (getToolPath)
        dvdOnly = 1u << 2,   // written only while DVDSupport is on
    };
    unsigned flags = 0;
};

// " on\t" -> true; "1"/"on"/"true" and "0"/"off"/"false" in any letter case,
// blanks and tabs around allowed. Anything else throws "invalid boolean".
bool parseBoolean(const String& text);
// Leading blanks, an optional "-", then decimal digits to the end; anything
// else throws "invalid integer <text>". No digits at all gives 0.
int parseInt(const String& text);
