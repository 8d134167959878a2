#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class Client;

// One file or directory of the local tree and its name on the disc.
struct LocalEntry {
    std::string local;   // path on this machine
    std::string remote;  // "/" + path on the disc
    bool directory = false;
    mode_t mode = 0;
    time_t mtime = 0;
    int64_t size = 0;
};

// The entries for the paths given on the command line: a directory's
// contents go to the root of the disc, a file goes there by its own name.
// Files come before the directory that holds them is listed, so that the
// directory's time is set after its contents are in place. Symbolic links
// are followed (a link back into the tree is skipped); devices, pipes and
// sockets are skipped with a warning. Throws UsageError for a path that
// does not exist.
std::vector<LocalEntry> collectTree(const std::vector<std::string>& paths, std::vector<std::string>& warnings);

int64_t totalBytes(const std::vector<LocalEntry>& entries);

// Uploads the entries into the open session with their modes and times.
// With dummiesFrom >= 0, files of at least that many bytes are announced
// with putDummy instead of being sent (the image command fills them in
// from the local files); their references are "f" + the entry's index.
void uploadTree(Client& client, const std::vector<LocalEntry>& entries, int64_t dummiesFrom = -1);

// The audio tracks or image file of an audio or image session.
void uploadTracks(Client& client, const std::vector<std::string>& files, const char* forcedKind);

// The putTrack kind of an audio file from its name (wav, mp3, ogg); empty
// when the name says none of them.
std::string audioKind(const std::string& path);
