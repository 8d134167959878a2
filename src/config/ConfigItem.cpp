/*
 * Holds the values of a setting and converts them from and to text. Text enters through parseInto,
 * which fills the file or the editor value; the copy methods then move values between file, editor
 * and active through assignValue, and renderFileLine turns the file value back into a line. All of
 * this relies on the four values of an item having the same class, which the constructors
 * establish and the copies preserve by writing into the existing objects.
 */
#include "config/ConfigItem.h"

#include <cstring>

#include "base/Exception.h"

namespace {
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool assignValue(Object& dst, const Object& src)
{
    // The class of dst selects the branch, and src must then pass the same cast. An Integer
    // offered to a Boolean fails the inner test and falls through to the final false.
    if (auto* d = dynamic_cast<Boolean*>(&dst)) {
        if (auto* s = dynamic_cast<const Boolean*>(&src)) {
            d->value = s->value;
            return true;
        }
    } else if (auto* d = dynamic_cast<Integer*>(&dst)) {
        if (auto* s = dynamic_cast<const Integer*>(&src)) {
            d->value = s->value;
            return true;
        }
    } else if (auto* d = dynamic_cast<String*>(&dst)) {
        if (auto* s = dynamic_cast<const String*>(&src)) {
            if (d != s)
                d->assign(*s);
            return true;
        }
    }
    return false;
}

std::unique_ptr<Object> cloneValue(const Object& value)
{
    if (auto* b = dynamic_cast<const Boolean*>(&value))
        return std::make_unique<Boolean>(b->value);
    if (auto* i = dynamic_cast<const Integer*>(&value))
        return std::make_unique<Integer>(i->value);
    if (auto* s = dynamic_cast<const String*>(&value))
        return std::make_unique<String>(*s);
    throw Exception("cloneValue: unknown value class");
}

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

// Each slot gets an object of its own, so changing the editor value cannot show through in the
// active one.
ConfigItem::ConfigItem(const String& k, bool v)
    : key(k),
      defaultValue(std::make_unique<Boolean>(v)),
      editorValue(std::make_unique<Boolean>(v)),
      fileValue(std::make_unique<Boolean>(v)),
      activeValue(std::make_unique<Boolean>(v))
{
}

ConfigItem::ConfigItem(const String& k, int v)
    : key(k),
      defaultValue(std::make_unique<Integer>(v)),
      editorValue(std::make_unique<Integer>(v)),
      fileValue(std::make_unique<Integer>(v)),
      activeValue(std::make_unique<Integer>(v))
{
}

// Needed for string literals: without this overload a literal would convert to bool in preference
// to String and create a Boolean item.
ConfigItem::ConfigItem(const String& k, const char* v) : ConfigItem(k, String(v)) {}

ConfigItem::ConfigItem(const String& k, const String& v)
    : key(k),
      defaultValue(std::make_unique<String>(v)),
      editorValue(std::make_unique<String>(v)),
      fileValue(std::make_unique<String>(v)),
      activeValue(std::make_unique<String>(v))
{
}

void ConfigItem::parseInto(Object& target, const String& text)
{
    // The active value stands for the class of all four, which is what allows the static_casts on
    // target. Parsing into a local first means that a throw leaves target unchanged.
    if (activeValue->instanceOf("Boolean")) {
        bool v = parseBoolean(text);
        static_cast<Boolean&>(target).value = v;
    } else if (activeValue->instanceOf("Integer")) {
        int v = parseInt(text);
        static_cast<Integer&>(target).value = v;
    } else {
        static_cast<String&>(target).assign(text);
    }
}

void ConfigItem::setFileValue(const String& text) { parseInto(*fileValue, text); }

void ConfigItem::setEditorValue(const String& text) { parseInto(*editorValue, text); }

void ConfigItem::copyFileToEditor() { assignValue(*editorValue, *fileValue); }

void ConfigItem::copyEditorToFile()
{
    // The comparison is case-sensitive, so only an item spelled exactly "password" is held back.
    if (key.equals("password"))
        return;
    assignValue(*fileValue, *editorValue);
}

void ConfigItem::copyFileToActive() { assignValue(*activeValue, *fileValue); }

String ConfigItem::renderFileLine() const
{
    String line(key);
    line.append("=");
    // Booleans get the words parseBoolean accepts, so a written line such as "simulation=on" can
    // be read back by setFileValue.
    if (auto* b = dynamic_cast<const Boolean*>(fileValue.get()))
        line.append(b->value ? "on" : "off");
    else
        line.append(fileValue->toString());
    return line;
}
