#pragma once

#include "base/Exception.h"

// The failures of a burn that a caller acts on, each a type of its own. The
// message stays what the client is told when nobody acts on it.

// cdrecord found that the disc cannot take the session open ("Last chance
// to quit" with a track that fits only without -multi): the write is done
// again as a closed disc.
class RestartWithoutMulti : public Exception {
public:
    RestartWithoutMulti() : Exception(String("restartWithoutMulti")) {}
};

// The drive cannot be opened yet (growisofs "unable to open"; it is still
// busy with the disc): worth another run shortly after.
class DeviceBusy : public Exception {
public:
    explicit DeviceBusy(const String& device) : Exception(String("unable to open ").append(device)) {}
};

// A tool said nothing for longer than its limit and was stopped; the
// message names the tool ("cdrecord timeout", "growisofs timeout", ...).
class ToolTimeout : public Exception {
public:
    explicit ToolTimeout(const char* text) : Exception(String(text)) {}
};
