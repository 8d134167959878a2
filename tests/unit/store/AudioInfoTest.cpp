/*
 * Checks how WAV, MP3 and Ogg Vorbis headers are read and turned into playing times. Some input is
 * real audio made by encoders in a temporary directory; the rest is built byte by byte, so that
 * single fields can be wrong or cut off. A reader fills an info struct from a path, playingTime
 * derives whole seconds from that struct, and a failed read throws an Exception whose text errorOf
 * returns for comparison. The last test goes through all three formats by way of audioSuffix,
 * where a broken file gives a time of 0 instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "AudioFixtures.h"
#include "base/Exception.h"
#include "store/audio/AudioInfo.h"
#include "TempDir.h"

namespace {

using namespace audiofix;

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Info must be named by the caller since no argument gives it; Reader is deduced. Without an
// exception the result is "", so a read that wrongly succeeds shows up as a mismatch with the
// expected text.
template <typename Info, typename Reader>
std::string errorOf(Reader reader, const std::string& path)
{
    Info info;
    try {
        reader(path.c_str(), info);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

// --- WAV ---------------------------------------------------------------------

TEST(WAVInfo, ReadsFilesMadeBySox)
{
    TempDir dir("dz-wavinfo");
    std::string cd = makeWAV(dir, "cd.wav", 3, 44100, 2);
    std::string mono = makeWAV(dir, "mono.wav", 2, 48000, 1);
    ASSERT_FALSE(cd.empty());
    ASSERT_FALSE(mono.empty());

    WAVInfo info;
    readWAVInfo(cd.c_str(), info);
    EXPECT_EQ(info.formatTag, 1);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    // 44100 samples a second times 2 channels times 2 bytes. Three seconds of data are 529200
    // bytes, which divided by this rate give 3 again.
    EXPECT_EQ(info.byteRate, 176400);
    EXPECT_EQ(info.blockAlign, 4);
    EXPECT_EQ(info.dataSize, 3 * 176400);
    EXPECT_EQ(playingTime(info), 3);
    EXPECT_TRUE(isCDFormat(info));
    EXPECT_TRUE(isCDAudioFile(cd.c_str()));

    readWAVInfo(mono.c_str(), info);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(playingTime(info), 2);
    EXPECT_FALSE(isCDFormat(info));
    EXPECT_FALSE(isCDAudioFile(mono.c_str()));

    // 48 kHz stereo has the right layout but the wrong rate.
    std::string stereo48 = makeWAV(dir, "s48.wav", 1, 48000, 2);
    EXPECT_FALSE(isCDAudioFile(stereo48.c_str()));
}

TEST(WAVInfo, RejectsWhatIsNotPlainPCM)
{
    TempDir dir("dz-wavinfo");
    // Format tag 3, where plain PCM has 1, with fields that agree with each other: 0x44 0xac is
    // 44100 in little-endian order, and 44100 times a block of 8 bytes is the byte rate 352800
    // (0x20 0x62 0x05).
    std::string header =
        bytes({'R', 'I', 'F',  'F',  0, 0, 0,    0,    'W',  'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 3, 0,
               2,   0,   0x44, 0xac, 0, 0, 0x20, 0x62, 0x05, 0,   8,   0,   32,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0});
    ASSERT_EQ(header.size(), 44u);
    writeFile(dir.file("float.wav"), header);
    writeFile(dir.file("short.wav"), header.substr(0, 43));
    std::string notRiff = header;
    notRiff[0] = 'X';
    writeFile(dir.file("notriff.wav"), notRiff);
    std::string notWave = header;
    notWave[8] = 'X';
    writeFile(dir.file("notwave.wav"), notWave);
    // sox writes 32-bit float as an extensible format.
    ASSERT_EQ(runShell("sox -n '" + dir.file("ext.wav") + "' synth 1 sine 440 2>/dev/null"), 0);

    struct {
        std::string file;
        std::string error;
    } cases[] = {
        {"float.wav", "has an invalid format"}, {"ext.wav", "has an invalid format"},
        {"short.wav", "is not a WAV"},          {"notriff.wav", "is not a WAV"},
        {"notwave.wav", "is not a WAV"},        {"missing.wav", "Cannot open " + dir.file("missing.wav")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf<WAVInfo>(readWAVInfo, dir.file(c.file)), c.error) << c.file;
        EXPECT_FALSE(isCDAudioFile(dir.file(c.file).c_str())) << c.file;
    }
}

// --- MP3 ---------------------------------------------------------------------

TEST(MP3Info, FrameSearchOnHandMadeBytes)
{
    TempDir dir("dz-mp3info");
    // The second byte carries version and layer, the third the codes for bitrate and sample rate,
    // the fourth the channel mode in its top two bits. 251 and 144 are 0xfb and 0x90: MPEG-1 layer
    // III, code 9 for 128 kbit/s, code 0 for 44100. A fourth byte of 0xc0 means one channel; the
    // other modes count as two.
    struct {
        const char* name;
        std::string content;
        int headerOffset, version, layer, bitrate, sampleRate, channels;
    } cases[] = {
        {"two bytes before the frame", bytes({0, 0, 255, 251, 144, 100}), 2, 1, 3, 128, 44100, 2},
        // 255 255 251 is rejected as a whole; the search goes on at 144.
        {"rejected candidate", bytes({255, 255, 251, 144, 255, 251, 144, 0xc0}), 4, 1, 3, 128, 44100, 1},
        {"a lone 255 before the frame", bytes({255, 17, 255, 251, 144, 0}), 2, 1, 3, 128, 44100, 2},
        {"MPEG-2 layer III 64 kbit/s", bytes({255, 243, 0x84, 0}), 0, 2, 3, 64, 24000, 2},
        {"MPEG-1 layer II 384 kbit/s", bytes({255, 253, 0xe8, 0}), 0, 1, 2, 384, 32000, 2},
        {"MPEG-1 layer I 448 kbit/s", bytes({255, 255, 0xe0, 0}), 0, 1, 1, 448, 44100, 2},
        {"free format counts as 1 kbit/s", bytes({255, 251, 0x00, 0}), 0, 1, 3, 1, 44100, 2},
        {"reserved rate code", bytes({255, 251, 0x9c, 0}), 0, 1, 3, 128, -1, 2},
        {"reserved layer code", bytes({255, 249, 0x90, 0}), 0, 1, 0, 0, 44100, 2},
    };
    for (const auto& c : cases) {
        std::string path = dir.file("case.mp3");
        writeFile(path, c.content);
        MP3Info info;
        readMP3Info(path.c_str(), info);
        EXPECT_EQ(info.headerOffset, c.headerOffset) << c.name;
        EXPECT_EQ(info.version, c.version) << c.name;
        EXPECT_EQ(info.layer, c.layer) << c.name;
        EXPECT_EQ(info.bitrate, c.bitrate) << c.name;
        EXPECT_EQ(info.sampleRate, c.sampleRate) << c.name;
        EXPECT_EQ(info.channels, c.channels) << c.name;
        // 1 kbit/s is 125 bytes a second, so 128 gives 16000; the reserved layer, with bitrate 0,
        // gives 0.
        EXPECT_EQ(info.bytesPerSecond, c.bitrate * 125) << c.name;
        EXPECT_EQ(info.fileSize, static_cast<int>(c.content.size())) << c.name;
    }
}

TEST(MP3Info, NoFrameHeaderIsNotAnMP3)
{
    TempDir dir("dz-mp3info");
    const std::string contents[] = {
        bytes({1, 2, 3, 255, 239, 255, 0}),  // 255 is never followed by 240 or more
        bytes({255, 255, 251, 144}),         // the only candidate is rejected
        bytes({255, 251}),                   // ends inside the header
        std::string(),
    };
    for (const std::string& content : contents) {
        writeFile(dir.file("x.mp3"), content);
        EXPECT_EQ(errorOf<MP3Info>(readMP3Info, dir.file("x.mp3")), "is not a MP3");
    }
    EXPECT_EQ(errorOf<MP3Info>(readMP3Info, dir.file("none.mp3")), "Cannot open " + dir.file("none.mp3"));
}

TEST(MP3Info, PlayingTimeFromSizeAndBitrate)
{
    TempDir dir("dz-mp3info");
    std::string content = bytes({255, 251, 144, 100});
    // Only the first four bytes are a frame header. The time comes from the file size, 4800000 /
    // 16000 = 300 s, not from counting frames.
    content.resize(4800000, '\0');
    writeFile(dir.file("long.mp3"), content);
    MP3Info info;
    readMP3Info(dir.file("long.mp3").c_str(), info);
    EXPECT_EQ(info.bytesPerSecond, 16000);
    EXPECT_EQ(playingTime(info), 300);

    // No file was read, so bytesPerSecond still has its default; the result must be 0 rather than
    // a division by zero.
    MP3Info unknown;
    unknown.fileSize = 1000;
    EXPECT_EQ(playingTime(unknown), 0);

    // And a real one: lame encodes 128 kbit/s, 44.1 kHz joint stereo.
    std::string wav = makeWAV(dir, "in.wav", 12, 44100, 2);
    std::string mp3 = makeMP3(dir, "real.mp3", wav);
    ASSERT_FALSE(mp3.empty());
    readMP3Info(mp3.c_str(), info);
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.bitrate, 128);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(playingTime(info), 12);
}

// --- Ogg ---------------------------------------------------------------------

std::string identificationHeader(uint32_t version, int channels, uint32_t rate)
{
    std::string s = "OggS";
    // With the 14 zeros below this completes the 28 bytes of a page header with one segment entry.
    // The checksum is among those zeros, so the reader must accept a page without checking it.
    s += bytes({0, 2, 0, 0, 0, 0, 0, 0, 0, 0});  // version, BOS, granule 0
    s += std::string(14, '\0');
    s += "\001vorbis";
    for (int i = 0; i < 4; i++)
        s += static_cast<char>(version >> (8 * i));
    s += static_cast<char>(channels);
    // Lowest byte first, like the version: 44100 is 0xac44 and goes out as 0x44 0xac 0 0.
    for (int i = 0; i < 4; i++)
        s += static_cast<char>(rate >> (8 * i));
    return s;
}

std::string page(int headerType, uint64_t granule)
{
    std::string s = "OggS";
    s += '\0';
    s += static_cast<char>(headerType);
    for (int i = 0; i < 8; i++)
        s += static_cast<char>(granule >> (8 * i));
    // Filler in place of the rest of the page; it holds no "OggS", so a search cannot take it for
    // another page.
    s += std::string(20, 'x');
    return s;
}

TEST(OggInfo, ReadsFilesMadeByOggenc)
{
    TempDir dir("dz-ogginfo");
    // A short file (the seek to 16 KB before the end fails) and one long
    // enough for the seek to skip most of it.
    for (int seconds : {2, 30}) {
        std::string wav = makeWAV(dir, "in.wav", seconds, 44100, 2);
        std::string ogg = makeOgg(dir, "out.ogg", wav);
        ASSERT_FALSE(ogg.empty());
        OggInfo info;
        readOggInfo(ogg.c_str(), info);
        EXPECT_EQ(info.vorbisVersion, 0);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.sampleRate, 44100);
        // The granule position of the last page counts samples per channel, so 30 s give 1323000
        // for stereo as for mono.
        EXPECT_EQ(info.granulePosition, 44100LL * seconds);
        EXPECT_EQ(playingTime(info), seconds);
    }
}

TEST(OggInfo, LastPageGivesTheLength)
{
    TempDir dir("dz-ogginfo");
    // The later page wins over the 500 before it: 13230000 / 44100 = 300 s.
    std::string content = identificationHeader(0, 2, 44100) + page(0, 500) + page(4, 13230000);
    writeFile(dir.file("a.ogg"), content);
    OggInfo info;
    readOggInfo(dir.file("a.ogg").c_str(), info);
    EXPECT_EQ(info.granulePosition, 13230000);
    EXPECT_EQ(playingTime(info), 300);

    // A page header cut short leaves the values found so far.
    writeFile(dir.file("b.ogg"), identificationHeader(0, 1, 22050) + page(4, 22050 * 7) + "OggS" + '\0' + "\004abc");
    // The cut page holds three of its eight granule bytes, so the value of the page before stays:
    // 154350 / 22050 = 7. An octal escape ends after three digits, so the letters abc remain data.
    readOggInfo(dir.file("b.ogg").c_str(), info);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(playingTime(info), 7);

    OggInfo noRate;
    noRate.granulePosition = 1000;
    EXPECT_EQ(playingTime(noRate), 0);
}

TEST(OggInfo, Errors)
{
    TempDir dir("dz-ogginfo");
    // The header is 44 bytes long, with the version at offset 35 and the rate at 40, so cutting 7
    // or 2 bytes leaves two of the four bytes of that field.
    std::string good = identificationHeader(0, 2, 44100);
    struct {
        std::string content;
        std::string error;
    } cases[] = {
        {"OggS no header here \001vorbi", "no Vorbis identification header"},
        {identificationHeader(1, 2, 44100), "unknown vorbis_version 1"},
        {good.substr(0, good.size() - 7), "Unexpected end of input stream"},  // inside the version
        {good.substr(0, good.size() - 2), "Unexpected end of input stream"},  // inside the rate
    };
    for (const auto& c : cases) {
        writeFile(dir.file("x.ogg"), c.content);
        EXPECT_EQ(errorOf<OggInfo>(readOggInfo, dir.file("x.ogg")), c.error);
    }
    EXPECT_EQ(errorOf<OggInfo>(readOggInfo, dir.file("none.ogg")), "Cannot open " + dir.file("none.ogg"));
}

// --- what list and stat show ---------------------------------------------------

TEST(AudioSuffix, NamesAndPlayingTimes)
{
    TempDir dir("dz-suffix");
    std::string wav = makeWAV(dir, "a.wav", 4, 44100, 2);
    std::string mp3 = makeMP3(dir, "b.mp3", wav);
    std::string ogg = makeOgg(dir, "c.ogg", wav);
    // Nine bytes, too few for a WAV header: the suffix still names the type and shows 0 as the
    // time.
    writeFile(dir.file("broken.wav"), "not audio");
    // The name picks the format and the path gives the content, so a WAV behind notes.txt yields
    // nothing. The ending counts in all lower or all upper case and with its dot: neither
    // "mixed.Mp3" nor a bare "mp3" gets a suffix.
    struct {
        const char* name;
        std::string path;
        std::string suffix;
    } cases[] = {
        {"a.wav", wav, " WAV 4"},
        {"A.WAV", wav, " WAV 4"},
        {"b.mp3", mp3, " MP3 4"},
        {"B.MP3", mp3, " MP3 4"},
        {"c.ogg", ogg, " OGG 4"},
        {"C.OGG", ogg, " OGG 4"},
        {"broken.wav", dir.file("broken.wav"), " WAV 0"},
        {"mixed.Mp3", mp3, ""},
        {"notes.txt", wav, ""},
        {"mp3", mp3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audioSuffix(c.name, c.path.c_str()).str(), c.suffix) << c.name;
}

}  // namespace
