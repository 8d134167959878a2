#pragma once

#include "base/String.h"

// True when something (of any kind) exists at the path.
bool pathExists(const String& path);
