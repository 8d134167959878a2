#pragma once

#include <memory>

#include "base/Object.h"
#include "base/String.h"
#include "config/Values.h"

// One setting with its four values: the built-in default, the value the
// configuration pages edit, the value read from (and written to) the
// configuration file, and the value in effect. All four are objects of the
// same class (Boolean, Integer or String) and are replaced in place.
class ConfigItem {
public:
    ConfigItem(const String& key, bool defaultValue);
    ConfigItem(const String& key, int defaultValue);
    ConfigItem(const String& key, const char* defaultValue);
    ConfigItem(const String& key, const String& defaultValue);
    ConfigItem(const ConfigItem&) = delete;
    ConfigItem& operator=(const ConfigItem&) = delete;

    bool isBoolean() const { return activeValue->instanceOf("Boolean"); }
    bool isInteger() const { return activeValue->instanceOf("Integer"); }
    bool isString() const { return activeValue->instanceOf("String"); }

    // Parse text by the item's class (parseBoolean, parseInt, or the text
    // itself) into the file or editor value. A parse error leaves the value.
    void setFileValue(const String& text);
    void setEditorValue(const String& text);
    void copyFileToEditor();
    // The configuration password never goes to the configuration file, so
    // the item "password" is left alone here.
    void copyEditorToFile();
    void copyFileToActive();
    // key=value of the file value, Booleans written "on"/"off".
    String renderFileLine() const;

    String key;
    std::unique_ptr<Object> defaultValue;
    std::unique_ptr<Object> editorValue;
    std::unique_ptr<Object> fileValue;
    std::unique_ptr<Object> activeValue;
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

private:
    void parseInto(Object& target, const String& text);
};

// " on\t" -> true; "1"/"on"/"true" and "0"/"off"/"false" in any letter case,
// blanks and tabs around allowed. Anything else throws "invalid boolean".
bool parseBoolean(const String& text);
// Leading blanks, an optional "-", then decimal digits to the end; anything
// else throws "invalid integer <text>". No digits at all gives 0.
int parseInt(const String& text);

// Copies the value of src into dst when both are of the same class; returns
// false (and changes nothing) otherwise.
bool assignValue(Object& dst, const Object& src);
// A new object of the same class and value.
std::unique_ptr<Object> cloneValue(const Object& value);
