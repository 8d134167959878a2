#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Object.h"
#include "base/StringBuffer.h"

class Log;

// The server's text type: a value that owns its buffer. Appends change the
// string in place and return it, so texts are built by chaining:
//   String("peer <").append(name).append(">")
class String : public Object {
public:
    String();
    String(const char* text);  // NOLINT: implicit on purpose; null gives "<null>"
    String(const char* bytes, int length);
    String(std::string_view text);    // NOLINT
    String(const std::string& text);  // NOLINT
    explicit String(const StringBuffer& buffer);
    explicit String(StringBuffer&& buffer);
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text) { return assign(text); }
    ~String() override;

    bool instanceOf(const char* className) const override;
    String toString() const override { return *this; }

    String& append(const char* text);
    String& append(const char* bytes, int n);
    String& append(const String& other);
    String& append(std::string_view text);
    String& append(char c);
    String& append(int value);
    String& append(unsigned value) { return appendInt64(static_cast<int64_t>(value)); }
    String& append(long value) { return appendInt64(static_cast<int64_t>(value)); }
    String& append(unsigned long value) { return appendInt64(static_cast<int64_t>(value)); }
    String& append(long long value) { return appendInt64(static_cast<int64_t>(value)); }
    String& appendInt64(int64_t value);
    template <typename T>
    String& operator+=(const T& value)
    {
        return append(value);
    }

    const char* c_str() const { return buffer->data(); }
    std::string_view view() const { return {buffer->data(), static_cast<size_t>(buffer->length())}; }
    std::string str() const { return std::string(view()); }

    String& assign(const String& other);
    String& assign(const char* text);
    // Takes over the other's text; the other is left empty.
    String& adopt(String&& other);

    int length() const { return buffer->length(); }
    bool isEmpty() const { return buffer->length() == 0; }
    char charAt(int i) const { return buffer->charAt(i); }
    void setCharAt(int i, char c) { buffer->setCharAt(i, c); }
    bool equals(const char* text) const { return buffer->equals(text); }
    bool equals(const String& other) const { return view() == other.view(); }
    bool equalsIgnoreCase(const char* text) const { return buffer->equalsIgnoreCase(text); }
    int compareTo(const char* text) const;
    bool startsWith(const char* text) const { return buffer->startsWith(text); }
    bool endsWith(const char* text) const { return buffer->endsWith(text); }
    int indexOf(const char* text, int from = 0) const { return buffer->indexOf(text, from); }
    int lastIndexOf(const char* text) const { return buffer->lastIndexOf(text); }
    String substring(int begin) const { return substring(begin, length()); }
    String substring(int begin, int end) const;
    void deleteRange(int start, int end) { buffer->deleteRange(start, end); }
    void insert(int i, const char* text) { buffer->insert(i, text); }
    StringBuffer& getBuffer() { return *buffer; }
    const StringBuffer& getBuffer() const { return *buffer; }

    // snprintf into a buffer of `size` bytes (the text is cut to size - 1).
    static String format(size_t size, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static String vformat(size_t size, const char* fmt, va_list ap);

    static void setDiagnosticLog(Log* log);
    static Log* diagnosticLog();

    friend bool operator==(const String& a, const String& b) { return a.view() == b.view(); }
    friend bool operator==(const String& a, const char* b) { return a.view() == std::string_view(b ? b : "<null>"); }
    friend bool operator<(const String& a, const String& b) { return a.view() < b.view(); }

private:
    // Owned; never null (a moved-from string gets a fresh empty buffer).
    StringBuffer* buffer;
};

// Removes trailing "/" characters, never shortening below one character.
String stripTrailingSlashes(String path);
// dir + "/" + name, with trailing slashes of the result removed.
String joinPath(const String& dir, const char* name);

// The words of a line split at runs of blanks and tabs.
std::vector<String> splitWords(const char* line);
