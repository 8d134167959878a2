// Reading one session of an ISO 9660 disc (an image file or a CD/DVD block
// device) through libcdio's libiso9660, with Rock Ridge or Joliet names.
//
// A later session of a multi-session disc keeps its volume descriptors at
// its own start + 16, but its directory records hold absolute addresses.
// libiso9660 always looks for the descriptors at sector 16, so the disc is
// handed to it through a view in which sectors 16 and 17 are taken from the
// session and every other sector is the disc's own.
#pragma once

#include <cdio/iso9660.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dez {

struct DiscEntry {
    std::string name;
    bool directory = false;
    uint32_t lsn = 0;
    uint64_t size = 0;
};

class IsoSession {
public:
    IsoSession() = default;
    ~IsoSession();
    IsoSession(const IsoSession&) = delete;
    IsoSession& operator=(const IsoSession&) = delete;

    // Opens the file system whose descriptors start at sector sessionStart+16.
    // On failure returns false and leaves a reason in error().
    bool open(const std::string& disc, long sessionStart);
    const std::string& error() const { return error_; }

    std::string preparer() const;
    bool rockRidge() const { return rockRidge_; }
    bool joliet() const { return joliet_; }

    // Entries of a directory ("/" or "/a/b"), "." and ".." left out.
    bool list(const std::string& dir, std::vector<DiscEntry>& entries) const;
    // Reads `count` sectors starting at lsn (absolute); returns sectors read.
    long readSectors(uint32_t lsn, void* buf, long count) const;

private:
    iso9660_t* iso_ = nullptr;
    bool rockRidge_ = false, joliet_ = false;
    std::string error_;
};

// Reads the primary volume descriptor at sessionStart+16 of a disc directly.
bool readPrimaryDescriptor(const std::string& disc, long sessionStart, iso9660_pvd_t& pvd);

}  // namespace dez
