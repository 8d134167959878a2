#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>

#include "base/InputStream.h"
#include "base/Process.h"
#include "base/String.h"
#include "store/Session.h"

// Converts an uploaded audio track to CD audio while it arrives. The uploaded
// bytes go from the client stream through an input buffer into an external
// decoder's standard input; its standard output (raw 44.1 kHz, 16 bit,
// stereo samples) comes back through an output buffer and leaves in blocks
// of blockSize bytes for the track file. The first block starts with a
// 44-byte placeholder that writeHeader later overwrites with the WAV header.
// Both pipes are used without blocking, so one thread feeds and drains the
// decoder without deadlock. When neither side can move, the thread sleeps
// while the decoder works and waits in poll while it is idle
// (waitForDecoder). The subclasses only choose the decoder; the object owns
// it and stops it when it goes.
class AudioToWAV : public TrackConversion {
public:
    // Large blocks: every one costs a read, a write and a wake-up of the
    // decoder, and the decoder waits for none of them.
    static constexpr int blockSize = 256 * 1024;
    static constexpr int headerSize = 44;
    static constexpr int pipeSize = 1 << 20;

    enum State { inputOpen = 0, inputFinished = 1, decoderInputClosed = 2, decoderOutputEnded = 3 };

    ~AudioToWAV() override;

    void setInput(InputStream* stream) { inStream = stream; }
    // The next `length` bytes of inStream belong to the track.
    void addInput(long length) { remaining += length; }
    // No more chunks will come.
    void finishInput() { state = inputFinished; }
    // The next block of output (data points into the object, valid until the
    // next call). 0: nothing more until more input is announced, or the
    // conversion is complete. Throws "unexpected end of converter" (after
    // reading the rest of the chunk from the stream) and "unexpected end of
    // inStream".
    int nextBlock(const char*& data);
    // Writes the 44-byte header for the decoded length at offset 0.
    void writeHeader(FILE* file) const;
    // Ends the conversion into the session's current track: the rest of the
    // decoder's output, then the header (closeAudioTrack).
    void finish(Session& session) override;
    // The same for an upload that must be whole: an Exception on the way
    // (the quota, the decoder) passes on once the header is written.
    void complete(Session& session);

    long getDataLength() const { return dataLength; }
    int getState() const { return state; }
    Process& decoder() { return *process; }

protected:
    explicit AudioToWAV(InputStream* stream);
    // Creates and starts the decoder: its standard output carries only samples.
    void startDecoder(const String& programPath, std::initializer_list<const char*> arguments);
    // Puts a second program behind the decoder that turns its output into CD
    // audio (for a decoder that cannot resample by itself).
    void startConverter(const String& programPath, std::initializer_list<const char*> arguments);

private:
    // The stage the uploaded bytes are written to: the decoder, or the
    // first of the two when a converter follows it.
    Process& inputStage() { return feeder ? *feeder : *process; }
    void noteStartFailure();
    // Nothing could move: waits until the decoder has done some work.
    // haveInput: there are bytes to write. chunkEnd: the chunk is all written
    // and the decoder has not read it all yet, which no poll can tell.
    void waitForDecoder(bool haveInput, bool chunkEnd);
    // The decoder's output ended and the decoder ended with status 0.
    bool decoderEndedWell();
    void finishTrack(Session& session, bool mustBeWhole);

    InputStream* inStream;
    std::unique_ptr<Process> feeder;   // the decoder when a converter follows it
    std::unique_ptr<Process> process;  // the stage whose output is CD audio
    long remaining = 0;
    int inPos = 0;
    int inLen = 0;
    int outFill = headerSize;
    long dataLength = 0;
    std::unique_ptr<char[]> inBuf;
    std::unique_ptr<char[]> outBuf;
    int state = inputOpen;
    // The last attempt on that side moved everything it could; poll says
    // when to try again.
    bool outputMayBeReady = true;
    bool inputMayBeReady = true;
    // Sleeping between visits of a busy decoder (microseconds; 0: the
    // decoder was idle and the thread waits in poll).
    static constexpr int firstNap = 500;
    static constexpr int shortestNap = 50;
    static constexpr int longestNap = 8000;
    static constexpr int longestIdleNap = 50000;
    int napMicros = 0;
    long outputSinceWait = 0;  // bytes read from the decoder since the last wait
    long inputSinceWait = 0;   // bytes written to it (at a chunk's end: read by it) since then
    int pendingAtWait = 0;     // at a chunk's end: bytes it had not read yet
    int inputPipe = 0;
    int outputPipe = 0;
    bool endedEarly = false;  // the output ended before finishInput
    bool endChecked = false;  // this chunk's end already asked whether the decoder ran
};

// Any WAV file, converted by sox (soxPath).
class WAVToWAV : public AudioToWAV {
public:
    explicit WAVToWAV(InputStream* stream = nullptr);
};

// MP3 through mpg123 (mpg123Path).
class MP3ToWAV : public AudioToWAV {
public:
    explicit MP3ToWAV(InputStream* stream = nullptr);
};

// Ogg Vorbis through ogg123 (ogg123Path), whose WAV output sox (soxPath)
// turns into CD audio: ogg123 keeps the file's own rate and channels.
class OggToWAV : public AudioToWAV {
public:
    explicit OggToWAV(InputStream* stream = nullptr);
};

// The decoder for a track kind ("wav", "mp3", "ogg"); nullptr for any other
// kind. Configuration and start-up failures throw.
std::unique_ptr<AudioToWAV> makeAudioToWAV(const char* kind, InputStream* stream = nullptr);
