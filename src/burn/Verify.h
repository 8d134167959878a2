#pragma once

#include "base/String.h"

class ClientChannel;
struct EngineContext;

// Compares the disc just written in `writer` with its source (a session's
// first track, an image file, or a reader's block device) through the
// verifier program. Audio sessions and dummy writes are not verified. Throws
// "<n> verify errors" when a data tree differs, or the verifier's last line
// when it fails; a verification the client cancels ends quietly.
void verifyWrite(const EngineContext& engine, ClientChannel& client, int writer, const String& source);
