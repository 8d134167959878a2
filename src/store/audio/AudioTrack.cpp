#include "store/audio/AudioTrack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/UniqueFd.h"
#include "base/UniqueFile.h"
#include "store/Session.h"
#include "store/audio/AudioInfo.h"
#include "store/audio/AudioToWAV.h"

namespace {

bool isAudioKind(const char* kind)
{
    return std::strcmp(kind, "wav") == 0 || std::strcmp(kind, "mp3") == 0 || std::strcmp(kind, "ogg") == 0;
}

}  // namespace

void newAudioTrack(Session& session, const char* kind)
{
    std::unique_ptr<AudioToWAV> decoder = makeAudioToWAV(kind);
    session.newTrack(kind, std::move(decoder));
}

void putTrackData(Session& session, InputStream& stream, long length)
{
    UniqueFile file(std::fopen(session.currentTrack.c_str(), "ae"));
    if (!file) {
        Session::discard(stream, length);
        throw Exception("cannot store track");
    }
    auto* decoder = dynamic_cast<AudioToWAV*>(session.audioConversion());
    if (decoder == nullptr) {
        session.copy2(stream, file.get(), length);
        return;
    }
    decoder->setInput(&stream);
    // The stream is only lent for this chunk (linkTrack's lives on its stack):
    // a later chunk or closeAudioTrack must never read from it again, even
    // when it ended before the chunk did.
    struct Detach {
        AudioToWAV* decoder;
        ~Detach() { decoder->setInput(nullptr); }
    } detach{decoder};
    decoder->addInput(length);
    const char* block;
    int n;
    // A failing nextBlock has already taken the rest of the chunk.
    while ((n = decoder->nextBlock(block)) > 0) {
        try {
            session.copy(block, file.get(), n);
        } catch (const Exception&) {
            // The track cannot take more, but the chunk still has to be read
            // off the connection: pull it through the decoder and drop it.
            try {
                while (decoder->nextBlock(block) > 0) {
                }
            } catch (const Exception&) {
            }
            throw;
        }
    }
}

namespace {

// Ends the decoding of the track just fed, reporting what went wrong.
void completeTrack(Session& session)
{
    if (auto* decoder = dynamic_cast<AudioToWAV*>(session.audioConversion()))
        decoder->complete(session);
    session.endAudioConversion();
}

}  // namespace

void putTrack(Session& session, const char* kind, InputStream& stream, long length)
{
    try {
        newAudioTrack(session, kind);
    } catch (...) {
        Session::discard(stream, length);
        throw;
    }
    Session::Upload upload(session, Session::Upload::track);
    putTrackData(session, stream, length);
    completeTrack(session);
    upload.keep();
}

void linkTrack(Session& session, const String& path, const char* kind)
{
    bool asIs = isAudioKind(kind) ? std::strcmp(kind, "wav") == 0 && isCDAudioFile(path.c_str()) : true;
    if (asIs) {
        String track = session.newTrack(kind);
        // Like every link in a session, a failed symlink is not reported:
        // the burn finds no track file.
        int ignored = ::symlink(path.c_str(), track.c_str());
        (void)ignored;
        return;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        throw Exception(String("Cannot open track ").append(path).append(" on the server"));
    newAudioTrack(session, kind);
    Session::Upload upload(session, Session::Upload::track);
    InputStream stream(fd.get(), 65536);
    putTrackData(session, stream, static_cast<long>(st.st_size));
    completeTrack(session);
    upload.keep();
}
