/*
 * Stores text in a heap array that grows as needed, and counts the live buffers for a leak report.
 * The array has one byte more than cap, so a zero byte can follow the len characters, and the
 * editing methods keep it there. Insertions of all kinds end in the one that takes bytes and a
 * length, which calls ensure for room first. Positions are clamped when inserting or deleting, but
 * charAt, setCharAt and substring throw.
 */
#include "base/StringBuffer.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/String.h"

namespace {
// The counters only feed the leak report; relaxed atomics keep them exact
// without making text handling any slower.
std::atomic<uint64_t> created{0};
std::atomic<int64_t> alive{0};
std::atomic<int64_t> reportThreshold{0};

String rangeText(const char* op, const char* what, int a, int len)
{
    String s(op);
    s.append(what).append(a).append(", len = ").append(len);
    return s;
}
}  // namespace

void StringBuffer::counted()
{
    created.fetch_add(1, std::memory_order_relaxed);
    int64_t now = alive.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t threshold = reportThreshold.load(std::memory_order_relaxed);
    // Reports when the live count passes the threshold, then raises it by 100: buffer 1 reports,
    // and the next report comes when 101 are alive at once. A failed exchange reloads threshold,
    // so of several threads one writes the line and the rest look again.
    while (now > threshold) {
        if (reportThreshold.compare_exchange_weak(threshold, threshold + 100)) {
            if (Log* log = String::diagnosticLog()) {
                char line[128];
                std::snprintf(line, sizeof line, "StringBuffer: no = %llu existing = %lld",
                              static_cast<unsigned long long>(created.load()), static_cast<long long>(now));
                log->write(1, line);
            }
            break;
        }
    }
}

uint64_t StringBuffer::createdCount() { return created.load(); }
int64_t StringBuffer::aliveCount() { return alive.load(); }

StringBuffer::StringBuffer(int capacity, int inc)
    : chars(new char[(capacity > 0 ? capacity : 0) + 1]),
      cap(capacity > 0 ? capacity : 0),
      increment(inc > 0 ? inc : 16)
{
    chars[0] = 0;
    counted();
}

// Null gives an empty text here, unlike insert and equals, which read it as "<null>".
StringBuffer::StringBuffer(const char* text) : StringBuffer(text, text ? static_cast<int>(std::strlen(text)) : 0) {}

StringBuffer::StringBuffer(const char* bytes, int n) : chars(new char[n + 1]), len(n), cap(n)
{
    if (n > 0)
        std::memcpy(chars.get(), bytes, n);
    chars[n] = 0;
    counted();
}

StringBuffer::StringBuffer(const StringBuffer& other)
    : chars(new char[other.len + 1]), len(other.len), cap(other.len), increment(other.increment)
{
    std::memcpy(chars.get(), other.chars.get(), len + 1);
    counted();
}

StringBuffer::StringBuffer(StringBuffer&& other) noexcept
    : chars(std::move(other.chars)), len(other.len), cap(other.cap), increment(other.increment)
{
    // The source needs an array of its own again, with its zero byte, to remain a usable empty
    // text.
    other.chars.reset(new char[1]);
    other.chars[0] = 0;
    other.len = other.cap = 0;
    counted();
}

StringBuffer& StringBuffer::operator=(const StringBuffer& other)
{
    if (this != &other) {
        // The old text is dropped first, so ensure counts the whole capacity as free and copies
        // one byte at most.
        len = 0;
        ensure(other.len);
        std::memcpy(chars.get(), other.chars.get(), other.len + 1);
        len = other.len;
    }
    return *this;
}

StringBuffer& StringBuffer::operator=(StringBuffer&& other) noexcept
{
    if (this != &other) {
        std::swap(chars, other.chars);
        std::swap(len, other.len);
        std::swap(cap, other.cap);
    }
    return *this;
}

StringBuffer::~StringBuffer() { alive.fetch_sub(1, std::memory_order_relaxed); }

void StringBuffer::ensure(int more)
{
    if (cap - len >= more)
        return;
    // At least one increment, and half again what it holds: a text built by
    // many appends (a page, a listing) is copied a few times, not once
    // every few characters.
    int newCap = cap + increment;
    if (newCap < cap + cap / 2)
        newCap = cap + cap / 2;
    // A large request overrides both steps. With cap 16, len 10 and increment 16, asking for 100
    // gives 110, not 32; with cap and len 100, asking for 1 gives 150.
    if (newCap - len < more)
        newCap = len + more;
    std::unique_ptr<char[]> grown(new char[newCap + 1]);
    std::memcpy(grown.get(), chars.get(), len + 1);
    chars = std::move(grown);
    cap = newCap;
}

char StringBuffer::charAt(int i) const
{
    if (i < 0 || i >= len)
        throw Exception(rangeText("StringBuffer::charAt:", " index = ", i, len));
    return chars[i];
}

void StringBuffer::setCharAt(int i, char c)
{
    if (i < 0 || i >= len)
        throw Exception(rangeText("StringBuffer::setCharAt:", " index = ", i, len));
    chars[i] = c;
}

// bytes must not point into this buffer, because ensure may free the array and memmove shifts it.
void StringBuffer::insert(int i, const char* bytes, int n)
{
    if (n <= 0)
        return;
    if (i < 0)
        i = 0;
    if (i > len)
        i = len;
    ensure(n);
    // The count takes the zero byte along: two bytes put into "abcd" at 1 move four bytes, "bcd"
    // and the zero.
    std::memmove(chars.get() + i + n, chars.get() + i, len - i + 1);
    std::memcpy(chars.get() + i, bytes, n);
    len += n;
}

void StringBuffer::insert(int i, char c) { insert(i, &c, 1); }

void StringBuffer::insert(int i, const char* text)
{
    if (text == nullptr)
        text = "<null>";
    insert(i, text, static_cast<int>(std::strlen(text)));
}

void StringBuffer::insert(int i, int value) { insert(i, static_cast<int64_t>(value)); }

void StringBuffer::insert(int i, int64_t value)
{
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
    insert(i, digits, n);
}

void StringBuffer::deleteRange(int start, int end)
{
    if (start < 0)
        start = 0;
    if (end > len)
        end = len;
    if (start >= end)
        return;
    // Deleting 1 to 99 from "abcd" has end clamped to 4, moves the zero byte alone and leaves "a".
    std::memmove(chars.get() + start, chars.get() + end, len - end + 1);
    len -= end - start;
}

StringBuffer StringBuffer::substring(int begin, int end) const
{
    // begin equal to end is allowed, even at len, and gives an empty text.
    if (begin < 0 || begin > end || end > len) {
        String s("StringBuffer::substring:");
        s.append(" beginIndex = ").append(begin).append(", endIndex = ").append(end).append(", len = ").append(len);
        throw Exception(s);
    }
    return StringBuffer(chars.get() + begin, end - begin);
}

bool StringBuffer::startsWith(const char* text) const
{
    size_t n = std::strlen(text);
    return n <= static_cast<size_t>(len) && std::memcmp(chars.get(), text, n) == 0;
}

bool StringBuffer::endsWith(const char* text) const
{
    size_t n = std::strlen(text);
    return n <= static_cast<size_t>(len) && std::memcmp(chars.get() + len - n, text, n) == 0;
}

int StringBuffer::indexOf(const char* text, int from) const
{
    int n = static_cast<int>(std::strlen(text));
    if (from < 0)
        from = 0;
    // An empty text matches at from, as long as from is not beyond len.
    for (int i = from; i + n <= len; ++i)
        if (std::memcmp(chars.get() + i, text, n) == 0)
            return i;
    return -1;
}

int StringBuffer::lastIndexOf(const char* text) const
{
    int n = static_cast<int>(std::strlen(text));
    // A text longer than the buffer makes i start below zero, so the loop is skipped.
    for (int i = len - n; i >= 0; --i)
        if (std::memcmp(chars.get() + i, text, n) == 0)
            return i;
    return -1;
}

bool StringBuffer::equals(const char* text) const
{
    if (text == nullptr)
        text = "<null>";
    return std::strlen(text) == static_cast<size_t>(len) && std::memcmp(chars.get(), text, len) == 0;
}

bool StringBuffer::equalsIgnoreCase(const char* text) const
{
    if (text == nullptr)
        text = "<null>";
    if (std::strlen(text) != static_cast<size_t>(len))
        return false;
    // tolower needs values in the unsigned char range; a plain char may be negative.
    for (int i = 0; i < len; ++i)
        if (std::tolower(static_cast<unsigned char>(chars[i])) != std::tolower(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}
