/*
 * Cuts one settings line into key and value by scanning forward for the key and backward for the
 * value's end.
 */
#include "base/KeyValue.h"

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

void splitKeyValue(const char* begin, const char* end, String& key, String& value)
{
    const char* p = begin;
    while (p < end && isBlank(*p))
        ++p;
    const char* keyStart = p;
    while (p < end && !isBlank(*p) && *p != '=')
        ++p;
    key = String(keyStart, static_cast<int>(p - keyStart));
    // Repeated separators collapse, so "k == v" yields "v"; a key alone yields an empty value.
    while (p < end && (isBlank(*p) || *p == '='))
        ++p;
    const char* valueEnd = end;
    while (valueEnd > p && isBlank(valueEnd[-1]))
        --valueEnd;
    value = String(p, static_cast<int>(valueEnd - p));
}
