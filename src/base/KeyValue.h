#pragma once

#include "base/String.h"

// Splits one "key = value" line of the server's settings files (the
// configuration files, a session's info file) between begin and end (the
// line without its line end): blanks and tabs before the key are skipped, the
// key runs to the first blank, tab or "=", any run of blanks, tabs and "="
// follows, and the value is the rest without trailing blanks and tabs.
// Comment and blank lines are the caller's to recognise: each file has its
// own rule for them.
void splitKeyValue(const char* begin, const char* end, String& key, String& value);
