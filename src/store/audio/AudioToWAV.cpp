#include "store/audio/AudioToWAV.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/UniqueFile.h"
#include "config/Config.h"

namespace {

void putLittle32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void putLittle16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

AudioToWAV::AudioToWAV(InputStream* stream) : inStream(stream), inBuf(new char[blockSize]), outBuf(new char[blockSize])
{
    std::memset(outBuf.get(), 0, headerSize);
}

AudioToWAV::~AudioToWAV()
{
    // No more output will be read. sox finishes its output on SIGTERM, and
    // with a full pipe it would wait for a reader for ever: closing our ends
    // first lets it end with a broken pipe instead.
    for (Process* stage : {feeder.get(), process.get()})
        if (stage)
            stage->closePipes();
    for (Process* stage : {feeder.get(), process.get()})
        if (stage)
            stage->stop();
}

void AudioToWAV::noteStartFailure()
{
    // A stage that could not be started has no output to give: the first
    // chunk is then refused however small it is, instead of leaving an empty
    // track behind an "OK".
    if (process->startFailure() != 0 || (feeder && feeder->startFailure() != 0))
        state = decoderOutputEnded;
}

void AudioToWAV::startDecoder(const String& programPath, std::initializer_list<const char*> arguments)
{
    process = std::make_unique<Process>(programPath);
    for (const char* a : arguments)
        process->addArg(String(a));
    process->start(nullptr, true);
    // Large pipes let the decoder run ahead while a block goes to disk or
    // the next one comes off the connection, and let this thread wait long
    // between visits (waitForDecoder).
    process->growPipes(pipeSize, pipeSize);
    inputPipe = process->inputPipeSize();
    outputPipe = process->outputPipeSize();
    noteStartFailure();
}

void AudioToWAV::startConverter(const String& programPath, std::initializer_list<const char*> arguments)
{
    feeder = std::move(process);
    process = std::make_unique<Process>(programPath);
    for (const char* a : arguments)
        process->addArg(String(a));
    // The two decoders wake each other less through a large pipe, too.
    feeder->growPipes(0, pipeSize);
    process->setStdin(feeder->takeStdoutFd());
    process->start(nullptr, true);
    process->growPipes(0, pipeSize);
    outputPipe = process->outputPipeSize();
    noteStartFailure();
}

bool AudioToWAV::decoderEndedWell()
{
    // With a converter behind the decoder, an early end of the converter is
    // never a normal end: the decoder still has input to read.
    if (feeder)
        return false;
    return process->startFailure() == 0 && process->resultWithin(5000) == 0;
}

int AudioToWAV::nextBlock(const char*& data)
{
    for (;;) {
        if (outFill < blockSize && outputMayBeReady) {
            int want = blockSize - outFill;
            int n = process->readStdout(outBuf.get() + outFill, want);
            if (n == 0) {
                // Ended while the client may still send: only a decoder that
                // succeeded may do that (see below).
                endedEarly = state == inputOpen;
                state = decoderOutputEnded;
            } else if (n > 0) {
                outFill += n;
                dataLength += n;
                outputSinceWait += n;
                // A short read emptied the pipe.
                outputMayBeReady = n == want;
            } else {
                outputMayBeReady = false;
            }
        }

        if (state == decoderOutputEnded) {
            if (remaining <= 0 && inPos >= inLen && !(endedEarly && !decoderEndedWell())) {
                data = outBuf.get();
                int n = outFill;
                outFill = 0;
                return n;
            }
            // The decoder stopped before it had all the input: the rest of
            // the chunk is still on the wire and must go, or the next command
            // would be read from the middle of the audio data.
            if (inStream != nullptr && remaining > 0)
                Session::discard(*inStream, remaining);
            remaining = 0;
            inPos = inLen = 0;
            // sox ends, successfully, at the end of a WAV file's data chunk:
            // what follows (a LIST or id3 chunk) holds no samples. Only a
            // decoder that failed leaves the track unfinished.
            if (decoderEndedWell())
                continue;
            throw Exception("unexpected end of converter");
        }

        if (outFill == blockSize) {
            data = outBuf.get();
            outFill = 0;
            return blockSize;
        }

        if (remaining == 0 && inPos >= inLen) {
            if (state == inputOpen) {
                // The whole chunk is in the decoder's input pipe. It is done
                // only once the decoder has read it: what the decoder makes
                // of it, a quota that overruns or the decoder's failure, then
                // belongs to this chunk's reply and not to a later one.
                int pending = inputStage().inputPending();
                if (pending > 0) {
                    if (pending < pendingAtWait)
                        inputSinceWait += pendingAtWait - pending;
                    pendingAtWait = pending;
                    if (!outputMayBeReady)
                        waitForDecoder(false, true);
                    continue;
                }
                pendingAtWait = 0;
                // A decoder that has already ended says so with this chunk,
                // not with the next one: its output is read to its end first.
                if (!endChecked && (process->resultWithin(0) >= 0 || (feeder && feeder->resultWithin(0) >= 0))) {
                    endChecked = true;
                    outputMayBeReady = true;
                    continue;
                }
                endChecked = false;
                return 0;
            }
            if (state == inputFinished) {
                inputStage().closeStdin();
                state = decoderInputClosed;
            }
        }

        if (inPos >= inLen && remaining > 0) {
            int want = remaining < blockSize ? static_cast<int>(remaining) : blockSize;
            int n = inStream != nullptr ? inStream->read(inBuf.get(), want) : 0;
            if (n <= 0)
                throw Exception("unexpected end of inStream");
            inLen = n;
            inPos = 0;
            remaining -= n;
        }

        if (inPos < inLen && inputMayBeReady) {
            int want = inLen - inPos;
            int n = inputStage().writeStdin(inBuf.get() + inPos, want);
            if (n > 0) {
                inPos += n;
                inputSinceWait += n;
            }
            // A short write filled the pipe.
            inputMayBeReady = n == want;
        }

        // With the input buffer empty the next round refills it, returns 0
        // or closes the decoder's input; only after that is there nothing to
        // do but wait for output.
        bool haveInput = inPos < inLen;
        bool stuck = haveInput ? !inputMayBeReady : state == decoderInputClosed;
        if (!outputMayBeReady && stuck)
            waitForDecoder(haveInput, false);
    }
}

void AudioToWAV::waitForDecoder(bool haveInput, bool chunkEnd)
{
    // A decoder at work writes its output in pieces of a few KB and reads its
    // input in as small ones. Waiting in poll would wake this thread for
    // every piece, and every wake-up costs the decoder as much as the piece
    // itself. So while the decoder moves data the thread sleeps instead,
    // long enough for a good part of a pipe to fill or empty but not all of
    // it, and then moves everything at once. A decoder that moved nothing
    // since the last wait is idle: poll wakes the thread at its first byte.
    bool busy = outputSinceWait > 0 || inputSinceWait > 0;
    if (busy || chunkEnd) {
        // A pipe whose size cannot be told has the usual one.
        int outHalf = (outputPipe > 0 ? outputPipe : 65536) / 2;
        int inHalf = (inputPipe > 0 ? inputPipe : 65536) / 2;
        if (napMicros == 0) {
            napMicros = firstNap;
        } else if (outputSinceWait >= outHalf || inputSinceWait >= inHalf) {
            // The decoder nearly filled its output or emptied its input:
            // it may have had to wait for us.
            napMicros = napMicros / 2 > shortestNap ? napMicros / 2 : shortestNap;
        } else if (outputSinceWait < outHalf / 4 && inputSinceWait < inHalf / 4) {
            // Little moved: the next nap may be longer. At a chunk's end,
            // where only asking tells when the decoder has read the rest, a
            // decoder that moved nothing at all is asked less and less often.
            int longest = busy ? longestNap : longestIdleNap;
            napMicros = napMicros * 2 < longest ? napMicros * 2 : longest;
        }
        outputSinceWait = inputSinceWait = 0;
        struct timespec nap = {0, static_cast<long>(napMicros) * 1000};
        while (::nanosleep(&nap, &nap) != 0 && errno == EINTR) {
        }
        for (Process* stage : {feeder.get(), process.get()})
            if (stage)
                stage->drainErrorOutput();
        outputMayBeReady = true;
        inputMayBeReady = true;
        return;
    }
    napMicros = 0;
    int ready = Process::waitForIO(inputStage(), *process, haveInput);
    if (ready & Process::outputReady)
        outputMayBeReady = true;
    if (ready & Process::inputReady)
        inputMayBeReady = true;
    if (ready == 0)
        outputMayBeReady = true;  // no pipe left to wait for: the read says so
}

void AudioToWAV::writeHeader(FILE* file) const
{
    unsigned char h[headerSize];
    uint32_t length = static_cast<uint32_t>(dataLength);
    std::memcpy(h, "RIFF", 4);
    putLittle32(h + 4, length + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putLittle32(h + 16, 16);
    putLittle16(h + 20, 1);
    putLittle16(h + 22, 2);
    putLittle32(h + 24, 44100);
    putLittle32(h + 28, 176400);
    putLittle16(h + 32, 4);
    putLittle16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putLittle32(h + 40, length);
    std::fseek(file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file);
    std::fflush(file);
}

void AudioToWAV::finish(Session& session) { finishTrack(session, false); }

void AudioToWAV::complete(Session& session) { finishTrack(session, true); }

void AudioToWAV::finishTrack(Session& session, bool mustBeWhole)
{
    Log::process().debug("audioToWAV", "Session::closeAudioTrack()");
    finishInput();
    std::optional<Exception> failure;
    // Without a track file no data ever arrived: there is nothing to finish.
    if (UniqueFile track{std::fopen(session.currentTrack.c_str(), "r+e")}) {
        FILE* file = track.get();
        std::fseek(file, 0, SEEK_END);
        try {
            const char* block;
            int n;
            while ((n = nextBlock(block)) > 0)
                session.copy(block, file, n);
        } catch (const Exception& e) {
            // The track keeps what was decoded; the header below says so.
            if (mustBeWhole)
                failure = e;
        }
        // Blocks refused by the quota were decoded but never stored: the
        // header must not promise more samples than the file holds.
        struct stat st;
        if (::fstat(::fileno(file), &st) == 0) {
            long stored = static_cast<long>(st.st_size) - headerSize;
            if (stored < dataLength)
                dataLength = stored < 0 ? 0 : stored;
        }
        writeHeader(file);
    }
    Log::process().debug("audioToWAV", "Session::closeAudioTrack() end");
    if (failure)
        throw *failure;
}

// --- the decoders -------------------------------------------------------------------

// sox no longer knows the word-size option "-w"; "-b 16 -e signed-integer"
// asks for the same 16-bit signed samples.
WAVToWAV::WAVToWAV(InputStream* stream) : AudioToWAV(stream)
{
    startDecoder(config().active().soxPath,
                 {"-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e", "signed-integer", "-c", "2", "-"});
}

MP3ToWAV::MP3ToWAV(InputStream* stream) : AudioToWAV(stream)
{
    startDecoder(config().active().mpg123Path, {"-q", "-r", "44100", "-s", "--stereo", "-"});
}

OggToWAV::OggToWAV(InputStream* stream) : AudioToWAV(stream)
{
    startDecoder(config().active().ogg123Path, {"-d", "wav", "-f", "-", "-q", "-"});
    startConverter(config().active().soxPath,
                   {"-t", "wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e", "signed-integer", "-c", "2", "-"});
}

std::unique_ptr<AudioToWAV> makeAudioToWAV(const char* kind, InputStream* stream)
{
    if (std::strcmp(kind, "wav") == 0)
        return std::make_unique<WAVToWAV>(stream);
    if (std::strcmp(kind, "mp3") == 0)
        return std::make_unique<MP3ToWAV>(stream);
    if (std::strcmp(kind, "ogg") == 0)
        return std::make_unique<OggToWAV>(stream);
    return nullptr;
}
