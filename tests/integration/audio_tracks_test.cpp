// Audio tracks through the real server: putTrack of WAV, MP3 and Ogg decoded
// to CD audio, uploads in pieces, failures that leave the connection in step,
// and linkTrack of files in the export directory.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolClient.h"
#include "ServerInstance.h"
#include "TempDir.h"
#include "store_support.h"

using namespace storetest;

namespace {

// These commands make the expected samples outside the server: raw 16-bit stereo at 44100 Hz,
// without a header.
const char* const soxDirect = "sox -t wav - -t raw -r 44100 -b 16 -e signed-integer -c 2 -";
const char* const mpg123Direct = "mpg123 -q -r 44100 -s --stereo -";
const char* const ogg123Direct = "ogg123 -d raw -f - -q -";
// ogg123 keeps a file's own rate and channels; sox then makes CD audio of it.
const char* const ogg123ThroughSox =
    "{ ogg123 -d wav -f - -q - | sox -t wav - -t raw -r 44100 -b 16 -e signed-integer -c 2 -; }";

// Synthesizes a 440 Hz sine at half volume as 16-bit WAV. The path stands in single quotes in the
// shell command, so name must not contain one.
std::string makeWAV(const TempDir& dir, const std::string& name, int seconds, int rate, int channels)
{
    std::string path = dir.file(name);
    int rc = runShell("sox -n -b 16 -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " '" + path +
                      "' synth " + std::to_string(seconds) + " sine 440 vol 0.5 2>/dev/null");
    EXPECT_EQ(rc, 0);
    return path;
}

// The command itself names its output file. A failing encoder marks the test as failed and shows
// the command, but does not stop it.
std::string encoded(const std::string& encoderCommand)
{
    EXPECT_EQ(runShell(encoderCommand), 0) << encoderCommand;
    return "";
}

// The file comes in on standard input, as it does for a decoder fed from an upload. The braces
// around the ogg123 pipeline make the redirection apply to ogg123; without them it would replace
// the pipe into sox.
std::string decodeDirectly(const char* decoder, const std::string& file)
{
    return captureShell(std::string(decoder) + " < '" + file + "' 2>/dev/null");
}

// The 44-byte header of CD audio holding dataLength bytes of samples.
std::string cdHeader(unsigned dataLength)
{
    std::string h;
    // WAV numbers are little-endian: 44100 is 0xAC44 and is stored as 44 AC 00 00.
    auto put32 = [&](unsigned v) {
        for (int i = 0; i < 4; i++)
            h += static_cast<char>(v >> (8 * i));
    };
    auto put16 = [&](unsigned v) {
        h += static_cast<char>(v);
        h += static_cast<char>(v >> 8);
    };
    h += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so 44 - 8 = 36 is added to the samples.
    put32(dataLength + 36);
    h += "WAVEfmt ";
    put32(16);
    // Format 1 is plain PCM, followed by the two channels.
    put16(1);
    put16(2);
    put32(44100);
    // Bytes per second: 44100 frames of 4 bytes, two channels of 2 bytes each. The tests use
    // 176400 as the size of one second.
    put32(176400);
    put16(4);
    put16(16);
    h += "data";
    put32(dataLength);
    return h;
}

// Each test gets fresh source files and its own server. SetUp only makes the files; the test calls
// start itself, since the configuration differs between tests.
class AudioTracks : public ::testing::Test {
protected:
    void SetUp() override
    {
        wavCD = makeWAV(files, "cd.wav", 3, 44100, 2);
        wav48 = makeWAV(files, "mono48.wav", 2, 48000, 1);
        mp3 = files.file("t.mp3");
        ogg = files.file("t.ogg");
        ogg48 = files.file("mono48.ogg");
        encoded("lame --quiet '" + wavCD + "' '" + mp3 + "'");
        encoded("oggenc -Q '" + wavCD + "' -o '" + ogg + "'");
        encoded("oggenc -Q '" + wav48 + "' -o '" + ogg48 + "'");
    }

    // Lines given by a test replace the defaults, so MP3 and Ogg decoding are then set only if the
    // test names them.
    void start(const std::vector<std::string>& lines = {"MP3decoding=on", "oggDecoding=on"})
    {
        startServer(server, lines);
        client = loggedIn(server);
    }

    // Announces the exact size, sends the bytes and returns just the final reply.
    std::string putTrack(const char* kind, const std::string& file)
    {
        std::string bytes = readFile(file);
        return finalOf(withBytes(*client, std::string("putTrack ") + kind + " " + std::to_string(bytes.size()), bytes));
    }

    // Tracks are numbered from 1 with three digits, so track 1 of a session is track001.wav in its
    // spool directory.
    std::string track(const std::string& session, int n)
    {
        char name[32];
        std::snprintf(name, sizeof name, "/track%03d.wav", n);
        return server.path("spool/bob-" + session) + name;
    }

    TempDir files{"dz-audio-files"};
    std::string wavCD, wav48, mp3, ogg, ogg48;
    ServerInstance server;
    // Declared after the server, so the connection is destroyed before it.
    std::unique_ptr<ProtocolClient> client;
};

TEST_F(AudioTracks, EveryFormatIsDecodedToCDAudio)
{
    start();
    EXPECT_EQ(client->reply("newSession music"), "OK ");
    struct {
        const char* kind;
        std::string file;
        const char* decoder;
        bool sameBytes;  // resampling dithers with random noise
    } cases[] = {
        {"wav", wavCD, soxDirect, true},  {"wav", wav48, soxDirect, false},        {"mp3", mp3, mpg123Direct, true},
        {"ogg", ogg, ogg123Direct, true}, {"ogg", ogg48, ogg123ThroughSox, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(putTrack(c.kind, c.file), "OK track stored") << c.file;
    // Closing the session finishes the last conversion.
    EXPECT_EQ(client->reply("closeSession"), "OK ");

    // Tracks are numbered in the order of the uploads, so walking the cases again finds the file
    // of each.
    int n = 1;
    for (const auto& c : cases) {
        std::string expected = decodeDirectly(c.decoder, c.file);
        // Guards against a decoder that yields nothing, which would make the comparisons below
        // meaningless. The shortest case should give about 352800 bytes.
        ASSERT_GT(expected.size(), 100000u);
        std::string stored = readFile(track("music", n++));
        // Fatal, because substr(44) throws on a string shorter than that.
        ASSERT_EQ(stored.size(), 44 + expected.size()) << c.file;
        EXPECT_TRUE(stored.substr(0, 44) == cdHeader(static_cast<unsigned>(expected.size()))) << c.file;
        if (c.sameBytes) {
            // Compared inside EXPECT_TRUE so that a failure does not print hundreds of kilobytes
            // of samples.
            EXPECT_TRUE(stored.substr(44) == expected) << c.file;
        }
    }
    EXPECT_EQ(joinLines(client->command("getSessionInfo music")), "HINT files 0\nHINT tracks 5\nOK \n");
    // Two seconds of 48 kHz mono make two seconds of CD audio.
    EXPECT_EQ(readFile(track("music", 5)).size(), 44u + 2 * 176400);
}

TEST_F(AudioTracks, WavWithChunksAfterItsSamplesIsStored)
{
    // Editors put LIST or id3 chunks behind the samples; sox stops reading at
    // the end of the data chunk, and the rest is no audio.
    std::string cd = readFile(wavCD);
    // The explicit length 4 is needed: a string made from the literal alone would end at its first
    // zero byte. The 300000 bytes exceed the 64 KB a Linux pipe holds by default, so they cannot
    // simply vanish in the decoder's input pipe.
    std::string list = "LIST" + std::string("\x00\x00\x00\x00", 4) + "INFO" + std::string(300000, 'i');
    // A chunk's size leaves out its 8-byte head: 300012 - 8 = 300004, written over the zeros
    // below, low byte first.
    unsigned listLength = static_cast<unsigned>(list.size() - 8);
    for (int i = 0; i < 4; ++i)
        list[4 + i] = static_cast<char>((listLength >> (8 * i)) & 0xff);
    // Drops the 12 bytes of RIFF, size and WAVE; they are written anew because the total size has
    // changed.
    std::string body = cd.substr(12) + list;
    std::string riff = "RIFF" + std::string(4, '\0') + "WAVE" + body;
    unsigned riffLength = static_cast<unsigned>(riff.size() - 8);
    for (int i = 0; i < 4; ++i)
        riff[4 + i] = static_cast<char>((riffLength >> (8 * i)) & 0xff);
    std::string trailing = files.file("trailing.wav");
    writeFile(trailing, riff);

    start();
    EXPECT_EQ(client->reply("newSession tagged"), "OK ");
    EXPECT_EQ(putTrack("wav", trailing), "OK track stored");
    // Bytes of the upload left unread would be taken for a command here, so a plain OK shows that
    // the connection is in step.
    EXPECT_EQ(client->reply("noop"), "OK ");
    EXPECT_EQ(client->reply("closeSession"), "OK ");
    // The reference is the file without the extra chunk: the same samples must come out.
    std::string expected = decodeDirectly(soxDirect, wavCD);
    std::string stored = readFile(track("tagged", 1));
    ASSERT_EQ(stored.size(), 44 + expected.size());
    EXPECT_TRUE(stored.substr(44) == expected);
}

TEST_F(AudioTracks, UploadInPiecesGivesTheSameTrack)
{
    start();
    EXPECT_EQ(client->reply("newSession pieces"), "OK ");
    // Track 1 is sent in one go and serves as the reference for track 2.
    EXPECT_EQ(putTrack("mp3", mp3), "OK track stored");

    std::string bytes = readFile(mp3);
    client->send("putTrack mp3 " + std::to_string(bytes.size()));
    // substr cuts the last piece to what is left, so exactly the announced number of bytes is
    // sent.
    for (size_t at = 0; at < bytes.size(); at += 7001) {
        client->sendBytes(bytes.substr(at, 7001));
        // The pause lets the server see separate short reads instead of one merged block.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(finalOf(client->readUntilFinal()), "OK track stored");
    EXPECT_EQ(client->reply("closeSession"), "OK ");
    std::string whole = readFile(track("pieces", 1));
    std::string pieces = readFile(track("pieces", 2));
    // Three seconds are 529200 bytes; the slack of 10000 allows for a decoder that gives slightly
    // less. Without this bound two equally empty tracks would pass.
    EXPECT_GT(whole.size(), 44u + 3 * 176400 - 10000);
    EXPECT_TRUE(whole == pieces);
}

TEST_F(AudioTracks, FailuresLeaveTheConnectionInStep)
{
    // A sox that answers the start-up's version check but converts nothing.
    std::string brokenSox = server.path("broken-sox");
    writeFile(brokenSox, "#!/bin/sh\n[ \"$1\" = -h ] && echo 'sox:      SoX v14.4.2'\nexit 1\n");
    ::chmod(brokenSox.c_str(), 0755);
    // MP3decoding is left out on purpose: the refusal of an MP3 further down depends on it.
    start({"soxPath=" + brokenSox, "oggDecoding=on"});
    EXPECT_EQ(client->reply("newSession broken"), "OK ");
    // The decoder's output ends at once: the upload is read off the
    // connection and the next command works.
    EXPECT_EQ(putTrack("wav", wavCD), "ERR unexpected end of converter");
    EXPECT_EQ(client->reply("noop"), "OK ");
    // Also a chunk small enough to fit into the decoder's input pipe.
    client->send("putTrack wav 1000");
    // The command announced exactly these 1000 bytes, the WAV head and the first samples.
    client->sendBytes(readFile(wavCD).substr(0, 1000));
    EXPECT_EQ(finalOf(client->readUntilFinal()), "ERR unexpected end of converter");
    EXPECT_EQ(client->reply("noop"), "OK ");
    // Kinds the configuration does not accept: the bytes are dropped too.
    EXPECT_EQ(putTrack("mp3", mp3), "ERR no MP3 decoding");
    EXPECT_EQ(client->reply("noop"), "OK ");
    // Ogg goes through sox too (ogg123 cannot resample).
    EXPECT_EQ(putTrack("ogg", ogg), "ERR unexpected end of converter");
    EXPECT_EQ(client->reply("noop"), "OK ");
}

TEST_F(AudioTracks, TrackOverTheSessionQuotaIsRefusedAndLeavesNothing)
{
    // Just over the megabyte of the quota, and a little more: most of the
    // decoded samples are still on their way when the upload has been read.
    std::string justOver = makeWAV(files, "over6.wav", 6, 44100, 2);
    // At 176400 bytes a second, six seconds make 1058400 bytes, 9824 more than 1048576; seven make
    // 1234800, and a single second fits easily.
    std::string over = makeWAV(files, "over7.wav", 7, 44100, 2);
    std::string fits = makeWAV(files, "fits.wav", 1, 44100, 2);
    start({"maxMBytesPerSession=1"});
    EXPECT_EQ(client->reply("newSession quota"), "OK ");
    // The first file comes again at the end, after two refusals, and must get the same answer with
    // the connection still in step.
    for (const std::string& file : {justOver, over, justOver}) {
        EXPECT_EQ(putTrack("wav", file), "ERR session to big") << file;
        EXPECT_EQ(client->reply("noop"), "OK ");
    }
    // The refused tracks are gone and took their room and numbers with them.
    EXPECT_EQ(putTrack("wav", fits), "OK track stored");
    EXPECT_EQ(client->reply("closeSession"), "OK ");
    // The track that fits gets number 1 in spite of three refused uploads before it, and is
    // compared whole, header included.
    EXPECT_TRUE(readFile(track("quota", 1)) == cdHeader(176400) + decodeDirectly(soxDirect, fits));
    EXPECT_FALSE(fileExists(track("quota", 2)));
    // The size counts the one track (in KB per block written).
    std::string info = readFile(server.path("spool/bob-quota/DORizuver.info"));
    // 44 + 176400 bytes are 172.3 KB, so 173 when rounded up once; rounding for separate blocks
    // can add one more.
    EXPECT_TRUE(info == "sizeInKBytes=173\nfiles=0\ntracks=1\n" || info == "sizeInKBytes=174\nfiles=0\ntracks=1\n")
        << info;
}

TEST_F(AudioTracks, FeaturesAndSessionAreChecked)
{
    start({"audioCDSupport=off"});
    // The same upload is sent before and after newSession: the missing session is reported first,
    // the missing audio support only once a session is open.
    EXPECT_EQ(putTrack("wav", wavCD), "ERR no open session");
    EXPECT_EQ(client->reply("noop"), "OK ");
    EXPECT_EQ(client->reply("newSession off"), "OK ");
    EXPECT_EQ(putTrack("wav", wavCD), "ERR no audio CD support");
    EXPECT_EQ(client->reply("noop"), "OK ");
    // The size is not a number, so no bytes are announced and none are sent after the command.
    EXPECT_EQ(client->reply("putTrack wav many"), "ERR error in command");
}

TEST_F(AudioTracks, ChunkLongerThanSentEndsTheStream)
{
    start();
    EXPECT_EQ(client->reply("newSession short"), "OK ");
    std::string bytes = readFile(wavCD);
    // Announces 100000 bytes more than will follow.
    client->send("putTrack wav " + std::to_string(bytes.size() + 100000));
    client->sendBytes(bytes);
    ::shutdown(client->getFd(), SHUT_WR);
    // Only the sending side was shut down: the server meets the end of the input in the middle of
    // the upload, while its reply can still be read.
    EXPECT_EQ(finalOf(client->readUntilFinal()), "ERR unexpected end of inStream");
}

TEST_F(AudioTracks, LinkTrackLinksCDAudioAndDecodesOtherWAV)
{
    std::string exportCD = server.path("export/cd.wav");
    std::string export48 = server.path("export/sub/mono48.wav");
    start();
    ::mkdir(server.path("export/sub").c_str(), 0755);
    // The same sounds as in the upload tests, one already in CD format and one at 48 kHz mono that
    // has to be converted.
    writeFile(exportCD, readFile(wavCD));
    writeFile(export48, readFile(wav48));
    EXPECT_EQ(client->reply("newSession linked"), "OK ");
    EXPECT_EQ(client->reply("linkTrack wav cd.wav"), "OK track linked");
    EXPECT_EQ(client->reply("linkTrack wav sub/mono48.wav"), "OK track linked");
    EXPECT_EQ(client->reply("linkTrack mp3 missing.mp3"), "ERR The file missing.mp3 does not exist on the server");
    EXPECT_EQ(client->reply("linkTrack wav ../outside.wav"), "ERR file name contains /../");
    EXPECT_EQ(client->reply("closeSession"), "OK ");

    // A file that is CD audio already is not copied: the track is a symbolic link to the file in
    // the export directory.
    EXPECT_TRUE(isLink(track("linked", 1)));
    EXPECT_EQ(linkTarget(track("linked", 1)), exportCD);
    EXPECT_TRUE(isFile(track("linked", 2)));
    std::string stored = readFile(track("linked", 2));
    std::string expected = decodeDirectly(soxDirect, export48);
    ASSERT_EQ(stored.size(), 44 + expected.size());
    // Only length and header are compared, since resampling dithers and the samples differ from
    // run to run.
    EXPECT_TRUE(stored.substr(0, 44) == cdHeader(static_cast<unsigned>(expected.size())));
}

TEST_F(AudioTracks, ListAndStatShowPlayingTimes)
{
    start();
    // The suffix is the kind and the playing time in whole seconds. The kind follows the name in
    // either case of letters; a file that is no real WAV shows 0 seconds, and other files get no
    // suffix.
    struct {
        std::string name;
        std::string content;
        std::string suffix;
    } entries[] = {
        {"song.mp3", readFile(mp3), " MP3 3"},  {"SONG.OGG", readFile(ogg), " OGG 3"},
        {"cd.wav", readFile(wavCD), " WAV 3"},  {"mono.WAV", readFile(wav48), " WAV 2"},
        {"broken.wav", "not a wave", " WAV 0"}, {"notes.txt", "text", ""},
    };
    for (const auto& e : entries)
        writeFile(server.path("export/" + e.name), e.content);
    std::vector<std::string> listing = client->command("list");
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.back(), "OK list done");
    for (const auto& e : entries) {
        // For broken.wav with its 10 bytes this gives "HINT f 10 broken.wav WAV 0".
        std::string line = "HINT f " + std::to_string(e.content.size()) + " " + e.name + e.suffix;
        bool found = false;
        // Looks through the whole listing, so neither the order of the entries nor additional ones
        // matter.
        for (const std::string& l : listing)
            found = found || l == line;
        EXPECT_TRUE(found) << line << "\n" << joinLines(listing);
        // The reply to stat has the same fields without the name.
        EXPECT_EQ(joinLines(client->command("stat " + e.name)),
                  "HINT f " + std::to_string(e.content.size()) + e.suffix + "\nOK \n");
    }
}

}  // namespace
