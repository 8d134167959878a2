#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "base/Exception.h"
#include "base/InputStream.h"
#include "config/Config.h"
#include "protocol/Server.h"
#include "store/audio/AudioInfo.h"
#include "store/audio/AudioToWAV.h"
#include "store/audio/AudioTrack.h"
#include "store/Session.h"
#include "store/Store.h"
#include "TempDir.h"

namespace {

using namespace audiofix;

// A converter whose "decoder" is a shell command, to drive the pump through
// exact output sizes and failures.
class ShellToWAV : public AudioToWAV {
public:
    explicit ShellToWAV(const char* script, InputStream* in = nullptr) : AudioToWAV(in)
    {
        startDecoder("/bin/sh", {"-c", script});
    }
};

// A readable stream over a file with the given content.
struct FileStream {
    FileStream(const TempDir& dir, const std::string& content)
    {
        std::string path = dir.file("stream-" + std::to_string(counter++));
        writeFile(path, content);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        stream = std::make_unique<InputStream>(fd, 65536);
    }
    ~FileStream() { ::close(fd); }
    std::string rest()
    {
        std::string s;
        char buffer[4096];
        int n;
        while ((n = stream->read(buffer, sizeof buffer)) > 0)
            s.append(buffer, static_cast<size_t>(n));
        return s;
    }
    static inline int counter = 0;
    int fd;
    std::unique_ptr<InputStream> stream;
};

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 31) ^ (i >> 8));
    return s;
}

class AudioPump : public ::testing::Test {
protected:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }

    // Every block until nextBlock gives 0; checks that all but the last are
    // full blocks.
    std::string drain(AudioToWAV& a, std::vector<int>* sizes = nullptr)
    {
        std::string out;
        const char* data;
        int n;
        while ((n = a.nextBlock(data)) > 0) {
            out.append(data, static_cast<size_t>(n));
            if (sizes)
                sizes->push_back(n);
        }
        return out;
    }

    // Converts input given as these chunks and returns header + samples as the
    // track file would hold them.
    std::string convert(const char* script, const std::string& input, const std::vector<size_t>& chunks,
                        std::vector<int>* sizes = nullptr, long* dataLength = nullptr)
    {
        FileStream in(tmp, input);
        ShellToWAV a(script, in.stream.get());
        std::string out;
        for (size_t c : chunks) {
            a.addInput(static_cast<long>(c));
            out += drain(a, sizes);
        }
        a.finishInput();
        out += drain(a, sizes);
        EXPECT_EQ(a.getState(), AudioToWAV::decoderOutputEnded);
        std::string track = tmp.file("track.wav");
        writeFile(track, out);
        FILE* f = std::fopen(track.c_str(), "r+");
        a.writeHeader(f);
        std::fclose(f);
        if (dataLength)
            *dataLength = a.getDataLength();
        return readFile(track);
    }

    TempDir tmp{"dz-pump"};
};

void expectHeader(const std::string& file, unsigned dataLength)
{
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(little32(file, 4), dataLength + 36);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(little32(file, 16), 16u);
    EXPECT_EQ(little16(file, 20), 1u);
    EXPECT_EQ(little16(file, 22), 2u);
    EXPECT_EQ(little32(file, 24), 44100u);
    EXPECT_EQ(little32(file, 28), 176400u);
    EXPECT_EQ(little16(file, 32), 4u);
    EXPECT_EQ(little16(file, 34), 16u);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(little32(file, 40), dataLength);
    EXPECT_EQ(file.size(), 44u + dataLength);
}

TEST_F(AudioPump, OutputSizesBlocksAndHeader)
{
    // The first block holds the 44-byte placeholder and blockSize - 44
    // decoded bytes; every block but the last is full.
    constexpr int block = AudioToWAV::blockSize;
    struct {
        const char* name;
        unsigned produced;
        std::vector<int> blocks;
    } cases[] = {
        {"two and a half blocks", 2 * block + block / 2 - 44, {block, block, block / 2}},
        {"exactly one block", block - 44, {block}},
        {"nothing at all", 0, {44}},
    };
    for (const auto& c : cases) {
        std::vector<int> sizes;
        long dataLength = -1;
        std::string script = "cat >/dev/null; head -c " + std::to_string(c.produced) + " /dev/zero";
        std::string file = convert(script.c_str(), pattern(3000), {3000}, &sizes, &dataLength);
        EXPECT_EQ(sizes, c.blocks) << c.name;
        EXPECT_EQ(dataLength, static_cast<long>(c.produced)) << c.name;
        expectHeader(file, c.produced);
    }
}

TEST_F(AudioPump, ManyChunksGiveTheSameTrackAsOne)
{
    std::string input = pattern(300000);
    std::string one = convert("cat", input, {input.size()});
    std::string many = convert("cat", input, {1, 4095, 4097, 100000, 0, 191807});
    EXPECT_EQ(one.size(), 44 + input.size());
    EXPECT_EQ(one.substr(44), input);
    EXPECT_EQ(many, one);
}

TEST_F(AudioPump, AChunkEndsOnlyWhenTheDecoderHasReadIt)
{
    // Chunks larger than both pipes, for decoders that keep this thread
    // waiting in different ways: one that reads nothing for a while, one
    // that reads everything before it writes anything, and one that writes
    // to its error stream all the time, far more than a pipe holds (nobody
    // reads that stream but the pump).
    struct {
        const char* name;
        const char* script;
        bool echoes;  // its output is its input
    } cases[] = {
        {"slow to start", "sleep 0.3; exec cat", true},
        {"reads all first", "cat >/dev/null; head -c 5000 /dev/zero", false},
        {"talkative", "head -c 1500000 /dev/zero >&2; exec tee /dev/stderr", true},
    };
    std::string input = pattern(3 * AudioToWAV::pipeSize);
    std::vector<size_t> chunks = {input.size() / 2, input.size() - input.size() / 2};
    for (const auto& c : cases) {
        FileStream in(tmp, input + "NEXT");
        ShellToWAV a(c.script, in.stream.get());
        std::string out;
        for (size_t chunk : chunks) {
            a.addInput(static_cast<long>(chunk));
            out += drain(a);
            EXPECT_EQ(a.decoder().inputPending(), 0) << c.name;
        }
        a.finishInput();
        out += drain(a);
        EXPECT_EQ(a.getState(), AudioToWAV::decoderOutputEnded) << c.name;
        if (c.echoes) {
            EXPECT_TRUE(out.substr(AudioToWAV::headerSize) == input) << c.name;
        } else {
            EXPECT_EQ(a.getDataLength(), 5000) << c.name;
        }
        EXPECT_EQ(in.rest(), "NEXT") << c.name;
    }
}

// Chunks larger than the decoder's input pipe and ones that fit into it
// whole: a decoder that ends early leaves bytes in the pipe it never reads.
const size_t earlyEndChunks[] = {2000000, 200000};

TEST_F(AudioPump, DecoderThatStopsEarlyDiscardsTheRestOfTheChunk)
{
    for (size_t size : earlyEndChunks) {
        std::string chunk = pattern(size);
        FileStream in(tmp, chunk + "NEXT COMMAND\n");
        ShellToWAV a("head -c 1000 >/dev/null; exit 3", in.stream.get());
        a.addInput(static_cast<long>(chunk.size()));
        try {
            drain(a);
            ADD_FAILURE() << "no error with a chunk of " << size;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "unexpected end of converter") << size;
        }
        EXPECT_EQ(in.rest(), "NEXT COMMAND\n") << size;
    }
}

TEST_F(AudioPump, DecoderThatFinishesEarlyDropsTheRestQuietly)
{
    // A decoder that ends with status 0 has read all it wanted (sox at the
    // end of a WAV file's samples): the rest of the chunk is no audio.
    for (size_t size : earlyEndChunks) {
        std::string chunk = pattern(size);
        FileStream in(tmp, chunk + "NEXT COMMAND\n");
        ShellToWAV a("head -c 1000", in.stream.get());
        a.addInput(static_cast<long>(chunk.size()));
        EXPECT_NO_THROW(drain(a)) << size;
        EXPECT_EQ(a.getDataLength(), 1000) << size;
        EXPECT_EQ(in.rest(), "NEXT COMMAND\n") << size;
    }
}

TEST_F(AudioPump, StreamEndingInsideTheChunk)
{
    FileStream in(tmp, pattern(1000));
    ShellToWAV a("cat", in.stream.get());
    a.addInput(5000);
    try {
        drain(a);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "unexpected end of inStream");
    }
}

// --- through a session of the real store ------------------------------------------

class TrackUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN);
        for (const char* d : {"etc", "spool", "log", "export"})
            ::mkdir(tmp.file(d).c_str(), 0700);
        try {
            Config::loadForTest(tmp.file("etc").c_str());
            config().setForTest("spoolDir", tmp.file("spool").c_str());
            config().setForTest("logDir", tmp.file("log").c_str());
            replaceStore(std::make_unique<Store>());
            server = std::make_unique<Server>(-1, nullptr);
            session = store().createSession(*server, "alice", "audio", true);
        } catch (const Exception& e) {
            FAIL() << e.what();
        }
    }
    void TearDown() override
    {
        session.reset();
        server.reset();
    }

    std::string decodeDirectly(const std::string& command, const std::string& file)
    {
        return captureShell(command + " < '" + file + "' 2>/dev/null");
    }

    // Uploads the file as a track of this kind in the given chunks; returns
    // the track file after the conversion was closed.
    std::string upload(const char* kind, const std::string& file, const std::vector<size_t>& chunks)
    {
        FileStream in(tmp, readFile(file) + "TAIL");
        newAudioTrack(*session, kind);
        String track = session->currentTrack;
        for (size_t c : chunks)
            putTrackData(*session, *in.stream, static_cast<long>(c));
        session->closeAudioTrack();
        EXPECT_EQ(in.rest(), "TAIL");
        return readFile(track.str());
    }

    TempDir tmp{"dz-track"};
    std::unique_ptr<Server> server;
    std::unique_ptr<Session> session;
};

TEST_F(TrackUpload, EveryFormatBecomesCDAudioWithAnExactHeader)
{
    std::string cd = makeWAV(tmp, "cd.wav", 3, 44100, 2);
    std::string mono48 = makeWAV(tmp, "mono48.wav", 2, 48000, 1);
    std::string mp3 = makeMP3(tmp, "t.mp3", cd);
    std::string ogg = makeOgg(tmp, "t.ogg", cd);
    // mpg123 itself must resample and double the channel: only then is an
    // MP3 of 48 kHz mono CD audio.
    std::string mp3mono48 = makeMP3(tmp, "m48.mp3", mono48);
    const std::string sox = "sox -t wav - -t raw -r 44100 -b 16 -e signed-integer -c 2 -";
    struct {
        const char* kind;
        std::string file;
        std::string direct;
        bool sameBytes;  // resampling dithers with random noise
    } cases[] = {
        {"wav", cd, sox, true},
        {"wav", mono48, sox, false},
        {"mp3", mp3, "mpg123 -q -r 44100 -s --stereo -", true},
        {"mp3", mp3mono48, "mpg123 -q -r 44100 -s --stereo -", true},
        {"ogg", ogg, "ogg123 -d raw -f - -q -", true},
    };
    for (const auto& c : cases) {
        std::string expected = decodeDirectly(c.direct, c.file);
        ASSERT_GT(expected.size(), 100000u) << c.file;
        std::string track = upload(c.kind, c.file, {readFile(c.file).size()});
        expectHeader(track, static_cast<unsigned>(expected.size()));
        if (c.sameBytes) {
            EXPECT_TRUE(track.substr(44) == expected) << c.file;
        }
        WAVInfo info;
        std::string path = tmp.file("check.wav");
        writeFile(path, track);
        readWAVInfo(path.c_str(), info);
        EXPECT_TRUE(isCDFormat(info));
    }
    // One track per upload, numbered in order.
    EXPECT_EQ(session->tracks, 5);
    EXPECT_TRUE(fileExists(session->sessionDir.str() + "/track005.wav"));
}

TEST_F(TrackUpload, ChunkedUploadEqualsOneChunk)
{
    std::string mp3 = makeMP3(tmp, "c.mp3", makeWAV(tmp, "c.wav", 3, 44100, 2));
    size_t n = readFile(mp3).size();
    std::string one = upload("mp3", mp3, {n});
    std::string many = upload("mp3", mp3, {1000, 5000, 0, n / 2, n - 6000 - n / 2});
    EXPECT_EQ(many.size(), one.size());
    EXPECT_TRUE(many == one);
}

TEST_F(TrackUpload, FullSessionStillConsumesTheChunk)
{
    config().setForTest("maxMBytesPerSession", "1");
    std::string wav = makeWAV(tmp, "big.wav", 10, 44100, 2);  // 1.7 MB of samples
    std::string content = readFile(wav);
    FileStream in(tmp, content + "TAIL");
    newAudioTrack(*session, "wav");
    try {
        putTrackData(*session, *in.stream, static_cast<long>(content.size()));
        FAIL() << "no quota error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "session to big");
    }
    EXPECT_EQ(in.rest(), "TAIL");
    EXPECT_LE(session->sizeInKBytes, 1024);
    // The track keeps what fitted, under a header that says just that.
    String path = session->currentTrack;
    session->closeAudioTrack();
    std::string track = readFile(path.str());
    ASSERT_GT(track.size(), 44u);
    EXPECT_LT(track.size(), content.size());
    expectHeader(track, static_cast<unsigned>(track.size() - 44));
}

TEST_F(TrackUpload, MissingDecoderEndsTheUploadInStep)
{
    config().setForTest("soxPath", tmp.file("no-such-sox").c_str());
    std::string wav = makeWAV(tmp, "x.wav", 2, 44100, 2);
    std::string content = readFile(wav);
    FileStream in(tmp, content + "TAIL");
    newAudioTrack(*session, "wav");
    try {
        putTrackData(*session, *in.stream, static_cast<long>(content.size()));
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "unexpected end of converter");
    }
    EXPECT_EQ(in.rest(), "TAIL");
}

TEST_F(TrackUpload, StreamThatEndedEarlyIsNotReadAgainAtClose)
{
    std::string wav = makeWAV(tmp, "cut.wav", 2, 44100, 2);
    std::string content = readFile(wav);
    newAudioTrack(*session, "wav");
    String path = session->currentTrack;
    {
        // The upload stops 100000 bytes short, and its stream goes away.
        FileStream in(tmp, content.substr(0, content.size() - 100000));
        try {
            putTrackData(*session, *in.stream, static_cast<long>(content.size()));
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "unexpected end of inStream");
        }
    }
    // A stream made now may well reuse the old one's memory and descriptor:
    // closing the track must leave it alone.
    FileStream next(tmp, "NEXT COMMAND\n");
    session->closeAudioTrack();
    EXPECT_EQ(next.rest(), "NEXT COMMAND\n");
    std::string track = readFile(path.str());
    ASSERT_GE(track.size(), 44u);
    expectHeader(track, static_cast<unsigned>(track.size() - 44));
}

TEST_F(TrackUpload, LinkTrackLinksCDAudioAndDecodesTheRest)
{
    std::string cd = makeWAV(tmp, "export/cd.wav", 2, 44100, 2);
    std::string other = makeWAV(tmp, "export/48k.wav", 2, 48000, 2);
    linkTrack(*session, String(cd.c_str()), "wav");
    String first = session->currentTrack;
    struct stat st;
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char target[4096] = {};
    ASSERT_GT(::readlink(first.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), cd);

    linkTrack(*session, String(other.c_str()), "wav");
    String second = session->currentTrack;
    session->closeAudioTrack();
    ASSERT_EQ(::lstat(second.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::string track = readFile(second.str());
    std::string expected =
        captureShell("sox -t wav - -t raw -r 44100 -b 16 -e signed-integer -c 2 - < '" + other + "' 2>/dev/null");
    // Resampled (and dithered), so only the sample count can match.
    expectHeader(track, static_cast<unsigned>(expected.size()));

    try {
        linkTrack(*session, String(tmp.file("export/none.mp3").c_str()), "mp3");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open track " + tmp.file("export/none.mp3") + " on the server");
    }
}

}  // namespace
