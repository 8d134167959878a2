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

// A whole track of `kind` ("wav", "mp3", "ogg", "iso" or "image") from the
// next `length` bytes of the stream (putTrack). The conversion is finished
// before this returns, so that the quota or a failing decoder is reported
// here and not when the next track starts; a track that fails is removed and
// counts nothing. Whatever fails, all `length` bytes are taken from the
// stream.
void putTrack(Session& session, const char* kind, InputStream& stream, long length);

// A track from a file on the server: a CD-audio WAV (or a kind that needs no
// decoding) is linked as the track file, anything else is decoded into it.
// Throws "Cannot open track " + path + " on the server". A decoded track is
// finished as putTrack's is.
void linkTrack(Session& session, const String& path, const char* kind);
