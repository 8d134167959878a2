/*
 * Builds an exception's message at construction, from a printf-style format or a ready String.
 */
#include "base/Exception.h"

#include <cstdarg>

Exception::Exception(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    message = String::vformat(4096, fmt, ap);
    va_end(ap);
}

Exception::Exception(const String& text) : message(text) {}
Exception::Exception(String&& text) : message(std::move(text)) {}
