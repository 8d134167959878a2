#pragma once

#include "base/String.h"

class Config;

// The HTML that the configuration pages build from the settings.
namespace ConfigPages {

// The settings as the configuration page lists them: a heading, then each
// section with "key = value" lines, values escaped. The account the server
// runs as is not shown.
String settingsHtml(const Config& c);

// One table row per writer: its number, its name and a speed selector for
// each medium kind, bound to the editor values "<deviceKey>.<kind>".
String writerTable(const Config& c);

// A <select> named "<deviceKey>.<mediumKind>" offering the speeds that make
// sense for that kind of medium, the editor value selected. Throws what the
// editor lookup throws for a missing or non-integer key.
String speedSelector(const Config& c, const String& deviceKey, const char* mediumKind);

}  // namespace ConfigPages
