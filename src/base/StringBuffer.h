#pragma once

#include <cstdint>
#include <memory>

// A growable array of characters. Every buffer in the process is counted so
// that a leak shows up in the log as an ever-rising "existing" figure.
class StringBuffer {
public:
    explicit StringBuffer(int capacity = 16, int increment = 16);
    explicit StringBuffer(const char* text);
    StringBuffer(const char* bytes, int length);
    StringBuffer(const StringBuffer& other);
    StringBuffer(StringBuffer&& other) noexcept;
    StringBuffer& operator=(const StringBuffer& other);
    StringBuffer& operator=(StringBuffer&& other) noexcept;
    ~StringBuffer();

    int length() const { return len; }
    int getCapacity() const { return cap; }
    char charAt(int i) const;
    void setCharAt(int i, char c);
    void insert(int i, char c);
    void insert(int i, const char* text);
    void insert(int i, const char* bytes, int n);
    void insert(int i, int value);
    void insert(int i, int64_t value);
    void append(const char* bytes, int n) { insert(len, bytes, n); }
    // Removes the characters [start, end); out-of-range bounds are clamped.
    void deleteRange(int start, int end);
    void clear()
    {
        len = 0;
        chars[0] = 0;
    }
    StringBuffer substring(int begin, int end) const;
    bool endsWith(const char* text) const;
    bool startsWith(const char* text) const;
    int indexOf(const char* text, int from = 0) const;
    int lastIndexOf(const char* text) const;
    bool equals(const char* text) const;
    bool equalsIgnoreCase(const char* text) const;
    // The characters, always followed by a terminating zero.
    const char* data() const { return chars.get(); }

    static uint64_t createdCount();
    static int64_t aliveCount();

private:
    void ensure(int more);
    static void counted();

    std::unique_ptr<char[]> chars;  // cap + 1 bytes: room for the terminating zero
    int len = 0;
    int cap = 0;
    int increment = 16;
};
