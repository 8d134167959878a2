/*
 * Lets libiso9660 read any session of a disc by replacing the fopen() it calls. IsoSession::open()
 * first checks the session's descriptor directly, then fills the process-wide view and calls the
 * library, whose fopen() of the same name returns a custom stream. Reads on that stream pass
 * through cookieRead() and mapOffset(), which redirect the descriptor sectors. The view must be
 * set before the library opens the disc, and it stays active afterwards. list() and readSectors()
 * hand iso_ on unchecked, so they need a successful open() first.
 */
#include "IsoSession.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dez {
namespace {

// The one session view this process has open (the verifier reads one disc).
struct View {
    bool active = false;
    std::string disc;
    long sessionStart = 0;
};
View view;

struct Cookie {
    int fd = -1;
    long sessionStart = 0;
    off64_t pos = 0;
};

// Where byte `pos` of the view lives on the disc.
off64_t mapOffset(const Cookie& c, off64_t pos)
{
    // With a session at 20000, byte 32768 (sector 16) maps to 32768 + 40960000, the start of
    // sector 20016. Sector 18 and up stay put because directory records already hold absolute
    // addresses.
    off64_t sector = pos / 2048;
    if (c.sessionStart > 0 && (sector == 16 || sector == 17))
        return pos + (off64_t)c.sessionStart * 2048;
    return pos;
}

ssize_t cookieRead(void* p, char* buf, size_t size)
{
    Cookie& c = *static_cast<Cookie*>(p);
    size_t done = 0;
    while (done < size) {
        off64_t pos = c.pos + (off64_t)done;
        // Each read stops at a sector boundary, since neighbours in the view, such as 17 and 18,
        // may lie far apart on the disc. At position 2000 a request for 100 bytes becomes 48 and
        // then 52.
        size_t inSector = 2048 - (size_t)(pos % 2048);
        size_t want = std::min(size - done, inSector);
        ssize_t n = pread64(c.fd, buf + done, want, mapOffset(c, pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
        if ((size_t)n < want)
            break;
    }
    c.pos += (off64_t)done;
    return (ssize_t)done;
}

int cookieSeek(void* p, off64_t* offset, int whence)
{
    Cookie& c = *static_cast<Cookie*>(p);
    off64_t base = 0;
    if (whence == SEEK_CUR)
        base = c.pos;
    else if (whence == SEEK_END) {
        // Moving the descriptor's own offset does no harm: cookieRead() uses pread64() with the
        // position kept in the cookie.
        off64_t end = lseek64(c.fd, 0, SEEK_END);
        if (end < 0)
            return -1;
        base = end;
    }
    c.pos = base + *offset;
    *offset = c.pos;
    return 0;
}

int cookieClose(void* p)
{
    Cookie* c = static_cast<Cookie*>(p);
    close(c->fd);
    delete c;
    return 0;
}

}  // namespace
}  // namespace dez

// libiso9660 opens its images with fopen() (after a stat() of the same
// name). This program provides fopen so that, while a view is open, the
// disc's name opens the view; everything else goes to the C library's fopen.
extern "C" FILE* fopen(const char* path, const char* mode)
{
    using Fn = FILE* (*)(const char*, const char*);
    // RTLD_NEXT finds the next definition after this one; calling fopen by name would only come
    // back here.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fopen"));
    if (dez::view.active && path && path == dez::view.disc) {
        int fd = open(dez::view.disc.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto* c = new dez::Cookie;
        c->fd = fd;
        // Copied, so a stream already open keeps its session when the view changes.
        c->sessionStart = dez::view.sessionStart;
        cookie_io_functions_t io{dez::cookieRead, nullptr, dez::cookieSeek, dez::cookieClose};
        FILE* f = fopencookie(c, "r", io);
        // Without a stream cookieClose() will not run, so both are released here. On success the
        // stream owns them and fclose() frees them.
        if (!f) {
            close(fd);
            delete c;
        }
        return f;
    }
    return real ? real(path, mode) : nullptr;
}

namespace dez {

IsoSession::~IsoSession()
{
    if (iso_)
        iso9660_close(iso_);
}

// Works on the disc itself, not through the view, so sessionStart + 16 is the real sector. A short
// read counts as no descriptor.
bool readPrimaryDescriptor(const std::string& disc, long sessionStart, iso9660_pvd_t& pvd)
{
    int fd = ::open(disc.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[2048];
    ssize_t n = pread64(fd, buf, sizeof buf, (off64_t)(sessionStart + 16) * 2048);
    close(fd);
    if (n != (ssize_t)sizeof buf)
        return false;
    memcpy(&pvd, buf, sizeof pvd);
    return iso9660_get_pvd_type(&pvd) == ISO_VD_PRIMARY && strncmp(iso9660_get_pvd_id(&pvd), ISO_STANDARD_ID, 5) == 0;
}

bool IsoSession::open(const std::string& disc, long sessionStart)
{
    iso9660_pvd_t pvd;
    if (!readPrimaryDescriptor(disc, sessionStart, pvd)) {
        error_ = "no ISO 9660 file system at sector " + std::to_string(sessionStart) + " of " + disc;
        return false;
    }
    view.active = true;
    view.disc = disc;
    view.sessionStart = sessionStart;
    // Rock Ridge names live in the primary tree; Joliet only when there is
    // no Rock Ridge.
    iso_ = iso9660_open_ext(disc.c_str(), ISO_EXTENSION_ROCK_RIDGE);
    // Any answer but yep falls through to a second open for Joliet. The 0 sets no limit on how
    // many files are searched for Rock Ridge entries.
    if (iso_ && iso9660_have_rr(iso_, 0) == yep) {
        rockRidge_ = true;
    } else {
        if (iso_)
            iso9660_close(iso_);
        iso_ = iso9660_open_ext(
            disc.c_str(), ISO_EXTENSION_JOLIET_LEVEL1 | ISO_EXTENSION_JOLIET_LEVEL2 | ISO_EXTENSION_JOLIET_LEVEL3);
        // When this is false too, the disc has plain names and list() translates them.
        joliet_ = iso_ && iso9660_ifs_get_joliet_level(iso_) > 0;
    }
    if (!iso_) {
        error_ = "cannot read the ISO 9660 file system of " + disc;
        return false;
    }
    return true;
}

std::string IsoSession::preparer() const
{
    char* p = nullptr;
    if (!iso_ || !iso9660_ifs_get_preparer_id(iso_, &p) || !p)
        return "";
    std::string s = p;
    // The library allocated the string with malloc(), so it is freed once copied.
    free(p);
    return s;
}

bool IsoSession::list(const std::string& dir, std::vector<DiscEntry>& entries) const
{
    entries.clear();
    CdioISO9660FileList_t* l = iso9660_ifs_readdir(iso_, dir.c_str());
    if (!l)
        return false;
    for (CdioListNode_t* n = _cdio_list_begin(l); n; n = _cdio_list_node_next(n)) {
        auto* st = static_cast<iso9660_stat_t*>(_cdio_list_node_data(n));
        std::string raw = st->filename;
        // ISO 9660 names a directory itself with byte 0 and its parent with byte 1. Taken as a C
        // string, the first arrives empty, which is what "\x00" compares equal to.
        if (raw == "." || raw == ".." || raw == "\x00" || raw == "\x01")
            continue;
        DiscEntry e;
        e.directory = st->type == iso9660_stat_s::_STAT_DIR;
        e.lsn = st->lsn;
        e.size = st->size;
        if (rockRidge_ || joliet_) {
            e.name = raw;
        } else {
            char translated[1024];
            // Lowers the case and drops the version, so "README.TXT;1" becomes "readme.txt".
            iso9660_name_translate(raw.c_str(), translated);
            e.name = translated;
        }
        entries.push_back(e);
    }
    iso9660_filelist_free(l);
    return true;
}

long IsoSession::readSectors(uint32_t lsn, void* buf, long count) const
{
    long n = iso9660_iso_seek_read(iso_, buf, lsn, count);
    // The library returns bytes or a negative error. Errors become 0 and a partial sector is
    // dropped: 5000 bytes count as 2 sectors.
    return n <= 0 ? 0 : n / 2048;
}

}  // namespace dez
