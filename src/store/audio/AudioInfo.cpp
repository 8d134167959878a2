/*
 * Works out how long an MP3, Ogg Vorbis or WAV file plays from a few header fields, without
 * decoding any audio. audioSuffix picks a kind from the file name; playingTimeOf then runs the
 * matching reader on the path and hands the filled record to a playingTime overload. The readers
 * throw Exception on input they refuse, and the listing and CD-format callers at the end turn that
 * into 0 seconds or false. No state is shared between calls: each reader holds its own file, which
 * UniqueFile closes on a throw too.
 */
#include "store/audio/AudioInfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/UniqueFile.h"

namespace {

UniqueFile openForReading(const char* path)
{
    // The "e" sets close-on-exec, so a decoder process started meanwhile does not inherit the
    // descriptor.
    UniqueFile f(std::fopen(path, "re"));
    if (!f)
        throw Exception(String("Cannot open ").append(path));
    return f;
}

int fileSizeOf(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return 0;
    return static_cast<int>(st.st_size);
}

// kbit/s by [MPEG-1 / MPEG-2][layer I, II, III][bitrate index]. Index 0 (free
// format) counts as 1 so that a free-format file never divides by zero.
constexpr int bitrates[2][3][15] = {
    {
        {1, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {1, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {1, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
    {
        {1, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
};

// A little-endian number of n bytes; false at the end of the file.
bool readLittle(FILE* f, int n, uint64_t& value)
{
    value = 0;
    // The lowest byte comes first: 44 AC 00 00 (hex) gives 44100. The cast to 64 bits must precede
    // the shift, which reaches 56 for an eight-byte number.
    for (int i = 0; i < n; i++) {
        int c = std::getc(f);
        if (c == EOF)
            return false;
        value |= static_cast<uint64_t>(c) << (8 * i);
    }
    return true;
}

// Reads on until the bytes of pattern have been read in a row; false at the
// end of the file. The patterns searched for begin with a byte that occurs in
// them only once, so a mismatch can restart at that byte.
bool skipPast(FILE* f, const char* pattern, int length)
{
    int matched = 0;
    // After a mismatch the same byte is tested as a new start: in "OOggS" the second O sets
    // matched back to 1, so the pattern is still found.
    while (matched < length) {
        int c = std::getc(f);
        if (c == EOF)
            return false;
        if (static_cast<char>(c) == pattern[matched])
            matched++;
        else
            matched = static_cast<char>(c) == pattern[0] ? 1 : 0;
    }
    return true;
}

int little16(const unsigned char* p) { return p[0] | (p[1] << 8); }

int little32(const unsigned char* p)
{
    // Assembled unsigned because shifting a high top byte would overflow int. Values from 2^31 up
    // come out negative.
    return static_cast<int>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

void readMP3Info(const char* path, MP3Info& info)
{
    UniqueFile f = openForReading(path);
    info.headerOffset = 0;
    int b3;
    // Looks for a frame header: 255, then a byte of at least 240. Bytes of rejected candidates are
    // added to headerOffset, those of the accepted header are not. Example: FB (hex) as second
    // byte means MPEG-1, layer III; a third byte of 90 then selects bitrate index 9, 128 kbit/s,
    // and rate code 0, 44100 Hz.
    for (;;) {
        int b1 = std::getc(f.get());
        if (b1 == EOF)
            throw Exception("is not a MP3");
        if (b1 != 255) {
            info.headerOffset += 1;
            continue;
        }
        int b2 = std::getc(f.get());
        if (b2 == EOF)
            throw Exception("is not a MP3");
        if (b2 < 240) {
            info.headerOffset += 2;
            continue;
        }
        info.version = (b2 & 8) ? 1 : 2;
        switch (b2 & 6) {
            case 2:
                info.layer = 3;
                break;
            case 4:
                info.layer = 2;
                break;
            case 6:
                info.layer = 1;
                break;
            default:
                info.layer = 0;
                break;
        }
        b3 = std::getc(f.get());
        if (b3 == EOF)
            throw Exception("is not a MP3");
        // Bitrate index 15 is invalid and has no column in the table; refusing it here keeps the
        // lookup below in bounds.
        if (b3 >= 240) {
            info.headerOffset += 3;
            continue;
        }
        break;
    }
    // The reserved layer code has no bitrates: its rate stays unknown.
    info.bitrate = info.layer == 0 ? 0 : bitrates[info.version - 1][info.layer - 1][b3 >> 4];
    static constexpr int rates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    int rateCode = (b3 & 12) >> 2;
    info.sampleRate = rateCode == 3 ? -1 : rates[info.version - 1][rateCode];
    int b4 = std::getc(f.get());  // EOF reads as -1
    info.channels = (b4 & 192) == 192 ? 1 : 2;
    info.fileSize = fileSizeOf(path);
    // 1 kbit/s is 125 bytes per second, so 128 kbit/s gives 16000.
    info.bytesPerSecond = info.bitrate * 125;
}

void readOggInfo(const char* path, OggInfo& info)
{
    info.fileSize = fileSizeOf(path);
    UniqueFile f = openForReading(path);
    if (!skipPast(f.get(), "\001vorbis", 7))
        throw Exception("no Vorbis identification header");
    uint64_t v;
    if (!readLittle(f.get(), 4, v))
        throw Exception("Unexpected end of input stream");
    if (v > 0)
        throw Exception(String("unknown vorbis_version ").append(static_cast<unsigned long>(v)));
    info.vorbisVersion = 0;
    int c = std::getc(f.get());
    info.channels = c == EOF ? -1 : c;
    if (!readLittle(f.get(), 4, v))
        throw Exception("Unexpected end of input stream");
    info.sampleRate = static_cast<int>(static_cast<uint32_t>(v));

    // The last page, which carries the total length, lies near the end. Where
    // the file is shorter than the distance, the seek fails and the scan goes
    // on from here.
    long here = std::ftell(f.get());
    // Subtracting the current position makes the target absolute: with 100000 bytes and here at
    // 40, the step of 83576 lands on 83616, which is 16384 before the end.
    std::fseek(f.get(), static_cast<long>(info.fileSize) - 16384 - here, SEEK_CUR);
    for (;;) {
        // The length is passed explicitly because the pattern ends in a NUL, the page's version
        // byte.
        if (!skipPast(f.get(), "OggS\0", 5))
            break;
        int headerType = std::getc(f.get());
        uint64_t granule;
        if (headerType == EOF || !readLittle(f.get(), 8, granule))
            break;
        // Bit 2 marks a stream's first page and bit 4 its last. A later match replaces an earlier
        // one; without any, granulePosition stays as it was, 0 in a fresh record, and the playing
        // time is 0.
        if (headerType & 6)
            info.granulePosition = static_cast<int64_t>(granule);
    }
}

void readWAVInfo(const char* path, WAVInfo& info)
{
    UniqueFile f = openForReading(path);
    unsigned char h[44];
    // The size test comes first, so memcmp does not look at bytes that fread left unset.
    if (std::fread(h, 1, sizeof h, f.get()) < sizeof h || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WAVE", 4) != 0)
        throw Exception("is not a WAV");
    info.formatTag = little16(h + 20);
    if (info.formatTag != 1)
        throw Exception("has an invalid format");
    info.channels = little16(h + 22);
    info.sampleRate = little32(h + 24);
    info.byteRate = little32(h + 28);
    info.blockAlign = little16(h + 32);
    info.dataSize = little32(h + 40);
}

// An estimate that takes the first frame's bitrate for the whole file: 4000000 bytes at 16000 per
// second give 250 seconds.
int playingTime(const MP3Info& info) { return info.bytesPerSecond < 1 ? 0 : info.fileSize / info.bytesPerSecond; }

int playingTime(const OggInfo& info)
{
    // The granule position counts samples per channel: 441000 at 44100 Hz is 10 seconds.
    return info.sampleRate < 1 ? 0 : static_cast<int>(info.granulePosition / info.sampleRate);
}

int playingTime(const WAVInfo& info) { return info.byteRate < 1 ? 0 : info.dataSize / info.byteRate; }

bool isCDFormat(const WAVInfo& info)
{
    // Bits per sample follow from the block size: 4 bytes * 8 / 2 channels = 16. Testing the
    // channels first also keeps a 0 out of the division.
    return info.channels == 2 && info.blockAlign * 8 / info.channels == 16 && info.sampleRate == 44100;
}

bool isCDAudioFile(const char* path)
{
    try {
        WAVInfo info;
        readWAVInfo(path, info);
        return isCDFormat(info);
    } catch (const Exception&) {
        return false;
    }
}

const char* audioKindOfName(const char* name)
{
    size_t n = std::strlen(name);
    if (n < 4)
        return nullptr;
    // The last four characters are compared exactly, so a mixed-case ".Mp3" has no kind.
    const char* suffix = name + n - 4;
    if (std::strcmp(suffix, ".mp3") == 0 || std::strcmp(suffix, ".MP3") == 0)
        return "MP3";
    if (std::strcmp(suffix, ".ogg") == 0 || std::strcmp(suffix, ".OGG") == 0)
        return "OGG";
    if (std::strcmp(suffix, ".wav") == 0 || std::strcmp(suffix, ".WAV") == 0)
        return "WAV";
    return nullptr;
}

int playingTimeOf(const char* path, const char* kind)
{
    if (std::strcmp(kind, "MP3") == 0) {
        MP3Info info;
        readMP3Info(path, info);
        return playingTime(info);
    }
    if (std::strcmp(kind, "OGG") == 0) {
        OggInfo info;
        readOggInfo(path, info);
        return playingTime(info);
    }
    // Every kind other than "MP3" and "OGG" is read as WAV. The kind must not be null, which
    // audioSuffix checks before calling.
    WAVInfo info;
    readWAVInfo(path, info);
    return playingTime(info);
}

String audioSuffix(const char* name, const char* path)
{
    const char* kind = audioKindOfName(name);
    if (kind == nullptr)
        return String();
    int seconds = 0;
    try {
        seconds = playingTimeOf(path, kind);
    } catch (const Exception&) {
        // A file that only looks like audio is listed like silence.
    }
    // The kind comes from name and the header from path, so the two may differ. A 250-second
    // "song.mp3" gives " MP3 250".
    return String(" ").append(kind).append(" ").append(seconds);
}
