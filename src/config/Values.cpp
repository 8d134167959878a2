/*
 * Answers class-name queries and gives the text form of boolean and integer values, passing names
 * other than their own to Object.
 */
#include "config/Values.h"

#include <cstring>

bool Boolean::instanceOf(const char* className) const
{
    // A null name yields false here, before strcmp, which must not receive one.
    return className != nullptr && (std::strcmp(className, "Boolean") == 0 || Object::instanceOf(className));
}

String Boolean::toString() const { return String(value ? "true" : "false"); }

bool Integer::instanceOf(const char* className) const
{
    return className != nullptr && (std::strcmp(className, "Integer") == 0 || Object::instanceOf(className));
}

String Integer::toString() const { return String().append(value); }
