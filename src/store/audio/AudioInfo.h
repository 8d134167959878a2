#pragma once

#include <cstdint>

#include "base/String.h"

// Small readers of audio file headers: the playing time of MP3, Ogg Vorbis and
// WAV files (for the export listings) and whether a WAV file is already CD
// audio (so linkTrack can link it instead of decoding it). Each reader opens
// the file, fills its record and closes it again; failures throw.

struct MP3Info {
    int channels = 0;
    int sampleRate = 0;  // -1 for the reserved rate code
    int bytesPerSecond = 0;
    int fileSize = 0;
    int headerOffset = 0;  // bytes before the first frame header
    int version = 0;       // 1: MPEG-1, 2: MPEG-2
    int layer = 0;         // 1, 2, 3; 0 for the reserved code
    int bitrate = 0;       // kbit/s
};

struct OggInfo {
    int channels = 0;  // -1 when the file ended there
    int sampleRate = 0;
    int fileSize = 0;
    int64_t granulePosition = 0;
    int vorbisVersion = 0;
};

struct WAVInfo {
    int formatTag = 0;
    int channels = 0;
    int sampleRate = 0;
    int byteRate = 0;
    int blockAlign = 0;
    int dataSize = 0;
};

// "Cannot open " + path, "is not a MP3".
void readMP3Info(const char* path, MP3Info& info);
// "Cannot open " + path, "no Vorbis identification header",
// "unknown vorbis_version " + n, "Unexpected end of input stream".
void readOggInfo(const char* path, OggInfo& info);
// "Cannot open " + path, "is not a WAV", "has an invalid format".
void readWAVInfo(const char* path, WAVInfo& info);

// Whole seconds; 0 when the rate is not known.
int playingTime(const MP3Info& info);
int playingTime(const OggInfo& info);
int playingTime(const WAVInfo& info);

// 44100 Hz, 16 bit, 2 channels.
bool isCDFormat(const WAVInfo& info);
// The CD-format test of a file: a header that cannot be read is not CD audio.
bool isCDAudioFile(const char* path);

// The audio kind of a file name by its suffix: "MP3" for .mp3/.MP3, "OGG" for
// .ogg/.OGG, "WAV" for .wav/.WAV; nullptr for every other name.
const char* audioKindOfName(const char* name);
// The playing time of the file at path read as that kind; throws the
// reader's Exception.
int playingTimeOf(const char* path, const char* kind);
// What list and stat append for an entry: " MP3 " (or " OGG ", " WAV ")
// followed by the playing time in seconds for audio names (0 when the header
// cannot be read), an empty text for every other name.
String audioSuffix(const char* name, const char* path);
