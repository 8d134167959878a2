/*
 * Answers the root class's type test by exact name comparison; null matches nothing.
 */
#include "base/Object.h"

#include <cstring>

bool Object::instanceOf(const char* className) const
{
    return className != nullptr && std::strcmp(className, "Object") == 0;
}
