/*
 * Implements a text value on top of a heap StringBuffer that each String owns alone. Construction
 * and copying make a new buffer, moving hands buffers over or swaps them, and appending changes
 * the buffer in place and returns the string for chaining. A null C string passed without a length
 * is stored as the text "<null>". Formatting goes through vformat, and the free functions at the
 * end build on the class for paths and word lists.
 */
#include "base/String.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Log.h"

namespace {
std::atomic<Log*> diagnostics{nullptr};
const char* orNull(const char* text) { return text ? text : "<null>"; }
}  // namespace

void String::setDiagnosticLog(Log* log) { diagnostics.store(log); }
Log* String::diagnosticLog() { return diagnostics.load(); }

String::String() : buffer(new StringBuffer(16, 16)) {}
String::String(const char* text) : buffer(new StringBuffer(orNull(text))) {}
String::String(const char* bytes, int n) : buffer(new StringBuffer(bytes, n)) {}
String::String(std::string_view text) : buffer(new StringBuffer(text.data(), static_cast<int>(text.size()))) {}
String::String(const std::string& text) : buffer(new StringBuffer(text.data(), static_cast<int>(text.size()))) {}
String::String(const StringBuffer& b) : buffer(new StringBuffer(b)) {}
String::String(StringBuffer&& b) : buffer(new StringBuffer(std::move(b))) {}
String::String(const String& other) : Object(other), buffer(new StringBuffer(*other.buffer)) {}
// The source gets a fresh buffer, because the other methods use buffer without a null check.
String::String(String&& other) noexcept : buffer(other.buffer) { other.buffer = new StringBuffer(0, 16); }

String& String::operator=(const String& other) { return assign(other); }

// After the swap the source holds this string's former text and frees it when destroyed; it is not
// left empty.
String& String::operator=(String&& other) noexcept
{
    std::swap(buffer, other.buffer);
    return *this;
}

String::~String() { delete buffer; }

bool String::instanceOf(const char* className) const
{
    return className != nullptr && (std::strcmp(className, "String") == 0 || Object::instanceOf(className));
}

String& String::append(const char* text)
{
    buffer->insert(buffer->length(), orNull(text));
    return *this;
}

String& String::append(const char* bytes, int n)
{
    buffer->append(bytes, n);
    return *this;
}

String& String::append(const String& other)
{
    // Growing the buffer frees the old characters, which would be the very bytes being appended,
    // so a copy is appended instead.
    if (&other == this) {
        String copy(other);
        return append(copy);
    }
    buffer->append(other.c_str(), other.length());
    return *this;
}

String& String::append(std::string_view text)
{
    buffer->append(text.data(), static_cast<int>(text.size()));
    return *this;
}

String& String::append(char c)
{
    buffer->insert(buffer->length(), c);
    return *this;
}

String& String::append(int value)
{
    buffer->insert(buffer->length(), value);
    return *this;
}

String& String::appendInt64(int64_t value)
{
    buffer->insert(buffer->length(), value);
    return *this;
}

String& String::assign(const String& other)
{
    if (this != &other)
        *buffer = *other.buffer;
    return *this;
}

// The new buffer is complete before the old one is replaced, so text may point into this string.
String& String::assign(const char* text)
{
    *buffer = StringBuffer(orNull(text));
    return *this;
}

String& String::adopt(String&& other)
{
    std::swap(buffer, other.buffer);
    other.buffer->clear();
    return *this;
}

int String::compareTo(const char* text) const { return std::strcmp(c_str(), orNull(text)); }

String String::substring(int begin, int end) const { return String(buffer->substring(begin, end)); }

String String::vformat(size_t size, const char* fmt, va_list ap)
{
    if (size == 0)
        size = 1;
    // Most texts are short: they are formatted on the stack, and only a
    // longer one is formatted again into a buffer of its own size (up to
    // the bound), not into one of the bound's size every time.
    char small[512];
    // The first vsnprintf uses up ap, so a second pass needs its own copy, released on each way
    // out.
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, std::min(sizeof small, size), fmt, ap);
    if (n < 0) {
        va_end(again);
        return String();
    }
    size_t wanted = static_cast<size_t>(n);
    // No second pass when the text fits, or when the bound is no larger than small. With size 100
    // and 300 characters wanted, 99 are kept.
    if (wanted < sizeof small || size <= sizeof small) {
        va_end(again);
        return String(small, static_cast<int>(std::min(wanted, std::min(sizeof small, size) - 1)));
    }
    // With size 600, 550 characters get 551 bytes, while 700 are cut to 599.
    std::vector<char> out(std::min(wanted + 1, size));
    std::vsnprintf(out.data(), out.size(), fmt, again);
    va_end(again);
    return String(out.data(), static_cast<int>(out.size()) - 1);
}

String String::format(size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    String s = vformat(size, fmt, ap);
    va_end(ap);
    return s;
}

String stripTrailingSlashes(String path)
{
    int n = path.length();
    // Stops at one character, so "//" becomes "/" and an empty path is left alone.
    while (n > 1 && path.charAt(n - 1) == '/')
        --n;
    if (n != path.length())
        path.deleteRange(n, path.length());
    return path;
}

String joinPath(const String& dir, const char* name)
{
    String p(dir);
    p.append("/").append(name);
    return stripTrailingSlashes(std::move(p));
}

std::vector<String> splitWords(const char* line)
{
    std::vector<String> words;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        // Blanks at the end of the line leave an empty word, which is skipped.
        if (p > start)
            words.emplace_back(start, static_cast<int>(p - start));
    }
    return words;
}
