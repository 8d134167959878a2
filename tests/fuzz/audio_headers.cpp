// The header readers of MP3, Ogg Vorbis and WAV files that the export
// listings and linkTrack run on files they did not make.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "base/Exception.h"
#include "store/audio/AudioInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = ::memfd_create("audio-header", 0);
    static char path[64];
    if (path[0] == 0)
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    try {
        MP3Info mp3;
        readMP3Info(path, mp3);
        (void)playingTime(mp3);
    } catch (const Exception&) {
    }
    try {
        OggInfo ogg;
        readOggInfo(path, ogg);
        (void)playingTime(ogg);
    } catch (const Exception&) {
    }
    try {
        WAVInfo wav;
        readWAVInfo(path, wav);
        (void)playingTime(wav);
        (void)isCDFormat(wav);
    } catch (const Exception&) {
    }
    (void)isCDAudioFile(path);
    (void)audioSuffix("x.mp3", path);
    return 0;
}
