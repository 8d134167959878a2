#pragma once

#include "base/InputStream.h"
#include "base/String.h"

class Session;

// Uploads of audio tracks into a session (putTrack and linkTrack).

// Starts the next track of the session as an audio track of kind "wav",
// "mp3" or "ogg", with its decoder running. The decoder is created first,
// so a missing setting or a failed start leaves the track count alone.
void newAudioTrack(Session& session, const char* kind);

// Appends the next `length` bytes of the stream to the current track: through
// the running decoder when there is one, else unchanged. Whatever fails, all
// `length` bytes are taken from the stream, so the connection stays in step.
void putTrackData(Session& session, InputStream& stream, long length);

// A track from a file on the server: a CD-audio WAV (or a kind that needs no
// decoding) is linked as the track file, anything else is decoded into it.
// Throws "Cannot open track " + path + " on the server".
void linkTrack(Session& session, const String& path, const char* kind);
