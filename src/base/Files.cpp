#include "base/Files.h"

#include <sys/stat.h>

bool pathExists(const String& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
