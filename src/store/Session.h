#pragma once

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "base/InputStream.h"
#include "base/String.h"
#include "base/UniqueFd.h"
#include "base/UniqueFile.h"

class ClientChannel;
class Session;
class Store;

// An audio conversion feeding the current track of a session. The decoders
// themselves live in store/audio; the session only keeps the running one and
// ends it when the next track starts, when the burn walks the tracks
// (firstTrack) and when the session closes.
class TrackConversion {
public:
    virtual ~TrackConversion() = default;
    // Ends the conversion and writes whatever remains into the session's
    // current track (with Session::copy, so that it is accounted).
    virtual void finish(Session& session) = 0;
};

// One user's upload project while it is open on a connection: a directory in
// the spool directory holding numbered tracks ("track%03d" + suffix): data
// tracks are directory trees, audio tracks ".wav" files, image tracks ".iso"
// files. DORizuver.info keeps the counters between connections.
//
// Every file name is taken relative to the current data track. Names with a
// ".." component are refused, and no name may pass through a link in the
// track (made by linkFile, now or in an earlier connection), so nothing
// reaches outside the session.
//
// Every operation that is handed a length of client bytes consumes exactly
// that many bytes from the stream, also when it fails, so the connection
// stays in step.
//
// Writing an audio track (for the audio commands):
//   String path = session.newTrack("wav", std::move(decoder));  // or no decoder
//   FILE* f = std::fopen(path.c_str(), "a");                    // the track file
//   session.copy(block, f, n);    // every block, accounted against the quotas
//   session.copy2(stream, f, n);  // or n raw bytes straight from the client
//   std::fclose(f);
// newTrack ends a running conversion first (closeAudioTrack), numbers the
// track and makes it current; the file is created by the first write.
class Session {
public:
    static constexpr const char* infoFileName = "DORizuver.info";
    // Client bytes are copied in blocks this large: one read and one write
    // per block, as far as the peer keeps up.
    static constexpr int streamBlock = 1 << 20;
    static constexpr int dummyBlock = 65536;

    // Only the store creates sessions. An existing directory has its info
    // file read; a new one is created (with its parents) with an empty info.
    Session(Store& store, ClientChannel* connection, const char* dirName, const String& path);
    // Ends a running conversion, closes an open data file (mode and time
    // untouched), saves the counters, frees the store slot and, with
    // removeSessions on, deletes the directory.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- info file -----------------------------------------------------------
    // While a session is open its info file carries the line "open=1" as
    // well: found so after a crash, the counters it holds are out of date.
    static constexpr const char* openMark = "open";
    static constexpr const char* newInfoFileName = "DORizuver.info.new";
    void writeInfo();
    // Writes a session directory's info file through a new file and a
    // rename, so that a crash leaves the old or the new version, never an
    // empty one. False when it could not be written (the old one stays).
    static bool writeInfoFile(const String& path, int files, int tracks, long sizeInKB, bool open);
    // The one reader of a session directory's info file: each counter whose
    // line is missing keeps the value given; false when the file cannot be
    // opened. `trusted` (when given) tells whether the counters are what
    // the directory holds: the file has its size line and was not left
    // behind by a session that was open when the server went down.
    static bool readInfoFile(const String& path, int& files, int& tracks, long& sizeInKB, bool* trusted = nullptr);
    // The counters measured from the directory itself: tracks from the
    // highest "track%d" entry, files from the files and links below the data
    // tracks, the size from the length of every file in whole KB. False when
    // the directory cannot be read.
    static bool measure(const String& path, int& files, int& tracks, long& sizeInKB);
    // The counters of a session directory as they really are: those of a
    // trusted info file, else measured.
    static bool currentCounters(const String& path, int& files, int& tracks, long& sizeInKB);
    // The same; "internal error: Cannot read sessionInfo." when the file
    // cannot be opened.
    static void readInfo(const String& path, int& files, int& tracks, int& sizeInKB);
    // Splits a line like the configuration file does: key, then value.
    // False for blank and comment lines.
    static bool splitInfoLine(const char* line, String& key, String& value);

    // --- tracks --------------------------------------------------------------
    // ".iso" for image/iso, ".wav" for wav/mp3/ogg, "" for every other kind.
    static const char* trackSuffix(const char* kind);
    // The kind of a track file from its name: "image", "wav" or "dir".
    static const char* trackKind(const String& path);
    // Starts the next track; returns its path (also `currentTrack`).
    String newTrack(const char* kind, std::unique_ptr<TrackConversion> conversion = nullptr);
    // Iteration over the tracks on disk in number order; an empty String
    // when there is no next track.
    String firstTrack();
    String nextTrack();
    void closeAudioTrack();
    TrackConversion* audioConversion() const { return audioToWAV.get(); }
    // Drops a conversion that has been finished already.
    void endAudioConversion() { audioToWAV.reset(); }

    // --- data files of the current data track --------------------------------
    void putFileStart(const char* name);
    void putFileContinue(const char* data, long length);
    void putFileData(InputStream& stream, long length);
    // Closes the open file; with mode >= 0 sets its mode and both times.
    void closeFile(int mode, time_t time);
    void putFile(InputStream& stream, const char* name, long length, int mode, time_t time);
    void putDummy(const String& text, const char* name, long length, int mode, time_t time);
    void mkdir(const char* name, time_t time);
    void linkFile(const char* name, const char* target);
    void remove(const char* name);
    // "file name contains link" when a prefix of name is a link in the track.
    void checkLinks(const char* name);
    bool hasOpenFile() const { return openFile.valid(); }

    // --- accounted writes (per-session quota, then the store) ----------------
    void copy(const char* data, FILE* file, long length);
    void copy2(InputStream& stream, FILE* file, long length);
    // The same onto a descriptor.
    void copy(const char* data, int fd, long length);
    void copy2(InputStream& stream, int fd, long length);
    // Reads and drops up to length bytes (stops at the end of the stream).
    static void discard(InputStream& stream, long length);
    // "session to big" when length more bytes would not fit the quota.
    void checkRoom(long length) const;
    // An upload that fails leaves nothing behind: an Upload taken before it
    // starts undoes, unless kept, what the upload did. A file upload loses
    // its file; a track upload loses its track, its number and a running
    // conversion. Either way the KB it counted go back to the session and
    // the store.
    class Upload {
    public:
        enum Kind { file, track };
        Upload(Session& session, Kind kind);
        ~Upload();
        Upload(const Upload&) = delete;
        Upload& operator=(const Upload&) = delete;
        void keep() { kept = true; }

    private:
        Session& session;
        Kind kind;
        int filesBefore;
        long sizeBefore;
        bool kept = false;
    };

    // --- checksums -------------------------------------------------------------
    // Status 711 ("n KB" progress) and 710 (digest, two blanks, name) lines.
    void md5Tree(ClientChannel& connection, const String& path, const String& displayName);

    // --- state -------------------------------------------------------------------
    ClientChannel* connection;
    int connectionNumber = 0;
    String dirName;
    String sessionDir;
    String filePath;
    String currentTrack;  // empty: none yet
    int trackNumber = 0;
    int files = 0;
    int tracks = 0;
    long sizeInKBytes = 0;
    int linkCount = 0;

private:
    // currentTrack + "/" + name after the name checks, starting a data track
    // when the current one is not a directory.
    String dataPath(const char* name);
    void closeOpenFile();
    // Drops what is known of the current track (a new one is current).
    void forgetTrackState();
    void createInfoFile(const String& path);
    void md5Walk(ClientChannel& connection, const String& path, const String& displayName,
                 std::vector<std::pair<dev_t, ino_t>>& openDirs);

    Store& owner;
    // The data file being written; written through the descriptor only.
    UniqueFd openFile;
    std::unique_ptr<char[]> copyBlock;  // streamBlock bytes, made on first need
    // What is known of the current track without asking the disk again: it
    // is a directory; this session made it and put no link into it; the
    // directory the last file went into exists.
    bool trackIsDirectory = false;
    bool trackHasNoLinks = false;
    String knownDirectory;
    std::unique_ptr<TrackConversion> audioToWAV;
};
