// The commands that ask: identity, readiness, features and profiles, mode
// pages, disc and track information, TOC, ATIP, capacities, speeds and
// events; and READ itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Mmc.h"

namespace emul {

using sim::Drive;
using sim::Medium;
using sim::Track;
using sim::World;

namespace {

Reply withData(std::vector<uint8_t> data)
{
    Reply r;
    // The sense keeps its default of key 0, which sgIo takes as success.
    r.data = std::move(data);
    return r;
}

Reply fail(Sense s)
{
    Reply r;
    r.sense = s;
    return r;
}

// The field is filled with spaces first and the text is cut to n without a terminator, as the
// fixed-width INQUIRY strings need.
void padCopy(uint8_t* p, const std::string& s, size_t n)
{
    memset(p, ' ', n);
    memcpy(p, s.data(), std::min(n, s.size()));
}

// ---- identity and readiness ----

Reply inquiry(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    if (c.cdb[1] & 0x01)
        return fail(invalidField());  // no vital product data pages
    std::vector<uint8_t> v(36, 0);
    v[0] = 0x05;  // CD/DVD device
    v[1] = 0x80;  // removable
    v[2] = 0x00;
    v[3] = 0x02;  // response data format
    // The additional length counts the bytes after this one: 36 - 5 = 31.
    v[4] = 31;
    padCopy(&v[8], d.vendor, 8);
    padCopy(&v[16], d.model, 16);
    padCopy(&v[32], d.revision, 4);
    return withData(v);
}

// TEST UNIT READY: the medium, or what a readiness fault of drivesim makes
// of it (see sgIo: a struck fault holds for the whole run of a tool).
Reply testUnitReady(World&, Drive& d, DriveState& st, const Cmd&, bool&)
{
    if (st.struckNotReady)
        return fail(notReady(0x04, 0x01));
    if (!mediumReady(d))
        return fail(noMedium(d));
    return {};
}

// The saved sense goes out as ordinary data with good status and is then cleared. Since sgIo does
// not store a new sense after opcode 0x03, asking twice in a row gives zeros the second time.
Reply requestSense(World&, Drive&, DriveState& st, const Cmd&, bool&)
{
    std::vector<uint8_t> v(18, 0);
    v[0] = 0x70;
    v[2] = st.last.key;
    v[7] = 10;
    v[12] = st.last.asc;
    v[13] = st.last.ascq;
    if (st.last.progress >= 0) {
        v[15] = 0x80;
        put16(&v[16], (unsigned)st.last.progress);
    }
    st.last = Sense();
    return withData(v);
}

// ---- profiles and features ----

struct ProfileRow {
    int code;
    const char* kind;  // the medium kind it reads, for what the drive supports
};
// In the order the drive lists them.
const ProfileRow profileRows[] = {
    {0x11, "DVD"}, {0x14, "DVD"}, {0x13, "DVD-RW"}, {0x1A, "DVD"}, {0x1B, "DVD"},
    {0x10, "DVD"}, {0x0A, "CD"},  {0x09, "CD"},     {0x08, "CD"},
};

bool supportsProfile(const Drive& d, const ProfileRow& p)
{
    // Restricted overwrite depends on the DVD-RW writing speed alone; reading DVDs is not enough
    // for it.
    if (p.code == 0x13)
        return d.speedFor("DVD-RW") > 0;
    // The ability to write a family implies its profiles, so a drive that lists only a CD-R speed
    // still shows the three CD ones.
    return d.speedFor(p.kind) > 0 || (std::string(p.kind) == "CD" && d.speedFor("CD-R") > 0) ||
           (std::string(p.kind) == "DVD" && d.canWriteDVD());
}

bool writes(const Drive& d, const char* kind) { return d.speedFor(kind) > 0; }

// One feature descriptor before it is packed. The body excludes the four header bytes that
// getConfiguration adds, and its length must be a multiple of four.
struct Feature {
    int code;
    int version;
    bool current;
    std::vector<uint8_t> body;
};

// The features are added in ascending order of code. getConfiguration filters the list but does
// not sort it, so a new feature has to go in at its place.
std::vector<Feature> features(const Drive& d)
{
    int prof = profileOf(d);
    // Without a usable disc the profile is 0, so both flags are false and the features tied to a
    // disc are listed as not current.
    bool cd = prof >= 0x08 && prof <= 0x0A, dvd = prof >= 0x10;
    // The disc being writable is not enough: the drive must also have a speed for that very kind.
    bool writable = mediumReady(d) && d.medium.writable() && d.speedFor(d.medium.kind) > 0;
    std::vector<Feature> f;
    std::vector<uint8_t> list;
    for (const ProfileRow& p : profileRows) {
        if (!supportsProfile(d, p))
            continue;
        // Each profile takes four bytes: a two-byte code, a flag for the one that matches the
        // disc, and a reserved byte.
        list.push_back(0);
        list.push_back((uint8_t)p.code);
        list.push_back(p.code == prof ? 1 : 0);
        list.push_back(0);
    }
    f.push_back({0x0000, 0, true, list});
    f.push_back({0x0001, 2, true, {0, 0, 0, 2, 1, 0, 0, 0}});  // ATAPI, DBE
    f.push_back({0x0002, 1, true, {0x02, 0, 0, 0}});
    f.push_back({0x0003, 0, true, {0x29, 0, 0, 0}});  // tray, eject, lock
    f.push_back({0x0010, 0, mediumReady(d), {0, 0, 8, 0, 0, 1, 0, 0}});
    f.push_back({0x001D, 0, mediumReady(d), {}});
    f.push_back({0x001E, 2, cd, {0, 0, 0, 0}});
    if (d.speedFor("DVD") > 0 || d.canWriteDVD())
        f.push_back({0x001F, 0, dvd, {}});
    // This holds for CD-R, CD-RW, DVD-R and sequential DVD-RW. DVD+R and the overwritable modes
    // have features of their own below.
    bool incremental = writable && (prof == 0x09 || prof == 0x0A || prof == 0x11 || prof == 0x14);
    if (d.canWrite())
        f.push_back({0x0021, 1, incremental, {0x00, 0x01, 0x00, 0x01, 0x07, 0, 0, 0}});
    if (writes(d, "CD-RW") || writes(d, "DVD-RW") || writes(d, "DVD+RW"))
        f.push_back({0x0023, 0, writable && (prof == 0x0A || prof == 0x13 || prof == 0x14 || prof == 0x1A), {}});
    if (writes(d, "DVD-RW"))
        f.push_back({0x0026, 0, writable && prof == 0x13, {}});
    if (writes(d, "DVD+RW"))
        f.push_back({0x002A, 1, writable && prof == 0x1A, {0x01, 0, 0, 0}});
    if (writes(d, "DVD+R"))
        f.push_back({0x002B, 0, writable && prof == 0x1B, {0x01, 0, 0, 0}});
    if (writes(d, "CD-R")) {
        f.push_back({0x002D, 2, writable && cd, {0x46, 0, 0x3F, 0xFF}});     // BUF, test write, CD-RW
        f.push_back({0x002E, 1, writable && cd, {0x7E, 0x00, 0x0F, 0xFF}});  // SAO, raw, test write
    }
    if (writes(d, "DVD-R"))
        f.push_back({0x002F, 1, writable && (prof == 0x11 || prof == 0x14), {0x46, 0, 0, 0}});
    f.push_back({0x0100, 0, true, {}});
    f.push_back({0x0105, 0, true, {}});
    if (d.canWrite())
        f.push_back({0x0107, 3, true, {0x03, 0, 0, 0}});  // write speed, streaming
    return f;
}

Reply getConfiguration(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    // Request type 0 lists the features from the starting code on, 1 only the current ones among
    // them, and 2 just the one with that code.
    int rt = c.cdb[1] & 0x03;
    unsigned start = get16(c.cdb + 2);
    std::vector<uint8_t> v(8, 0);
    put16(&v[6], (unsigned)profileOf(d));
    for (const Feature& f : features(d)) {
        if ((unsigned)f.code < start)
            continue;
        if (rt == 1 && !f.current)
            continue;
        if (rt == 2 && (unsigned)f.code != start)
            continue;
        v.push_back((uint8_t)(f.code >> 8));
        v.push_back((uint8_t)f.code);
        // The version sits above two flag bits: persistent for codes below 4, and current. Feature
        // 0x0001 with version 2 gives 8 + 2 + 1 = 0x0B.
        v.push_back((uint8_t)(f.version << 2 | (f.code < 4 ? 2 : 0) | (f.current ? 1 : 0)));
        v.push_back((uint8_t)f.body.size());
        v.insert(v.end(), f.body.begin(), f.body.end());
    }
    // The length leaves out its own four bytes. If no feature matches, the reply is the bare
    // header with a length of 4, not an error.
    put32(&v[0], v.size() - 4);
    return withData(v);
}

// ---- mode pages ----

std::vector<uint8_t> capabilitiesPage(const Drive& d, const DriveState& st)
{
    // The fixed part is 32 bytes; the speed descriptors are appended to it, so the page length can
    // only be set at the end.
    std::vector<uint8_t> p(32, 0);
    p[0] = 0x2A;
    uint8_t read = 0x07;  // CD-R, CD-RW, method 2
    if (d.speedFor("DVD") > 0 || d.canWriteDVD())
        read |= 0x08 | 0x10;
    p[2] = read;
    uint8_t wr = 0;
    if (writes(d, "CD-R"))
        wr |= 0x01;
    if (writes(d, "CD-RW"))
        wr |= 0x02;
    if (d.canWrite())
        wr |= 0x04;  // test write
    if (writes(d, "DVD-R"))
        wr |= 0x10;
    p[3] = wr;
    p[4] = (uint8_t)((d.canWrite() ? 0x80 : 0) | 0x40 | 0x20 | 0x10 | 0x01);  // BUF, multi-session, mode 2, audio
    p[5] = 0x03;                                                              // CD-DA commands, accurate stream
    p[6] = 0x29;                                                              // tray, eject, lock
    p[7] = 0x00;
    put16(&p[8], (unsigned)maxReadKBps(d));
    put16(&p[10], 256);
    put16(&p[12], 2048);  // buffer, KB
    // A read speed of 0 means none was chosen and gives the maximum; a chosen one is capped at the
    // maximum.
    put16(&p[14], (unsigned)(st.readKBps > 0 ? std::min(st.readKBps, maxReadKBps(d)) : maxReadKBps(d)));
    put16(&p[18], (unsigned)maxWriteKBps(d));
    put16(&p[20], (unsigned)currentWriteKBps(d, st));
    put16(&p[28], (unsigned)currentWriteKBps(d, st));
    // Write speed descriptors: the fastest and a few slower ones.
    std::vector<int> speeds;
    int top = maxWriteKBps(d);
    // A top speed of 2822 yields 2822, 1411, 940 and 705. A top of 0 yields no descriptors and a
    // count of 0.
    if (top > 0)
        for (int div : {1, 2, 3, 4})
            speeds.push_back(top / div);
    put16(&p[30], (unsigned)speeds.size());
    for (int s : speeds) {
        uint8_t desc[4] = {0, 0, 0, 0};
        put16(desc + 2, (unsigned)s);
        p.insert(p.end(), desc, desc + 4);
    }
    // With four descriptors the page has 32 + 16 = 48 bytes and reports 46, leaving out the code
    // and length bytes.
    p[1] = (uint8_t)(p.size() - 2);
    return p;
}

// Only page 0x05 looks at the page control value; the other pages answer the same for current,
// changeable and default values. An unknown code gives an empty vector, which modeSense turns into
// an error.
std::vector<uint8_t> modePage(int code, int pc, const Drive& d, const DriveState& st)
{
    switch (code) {
        case 0x01: {
            std::vector<uint8_t> p(12, 0);
            p[0] = 0x01;
            p[1] = 10;
            return p;
        }
        case 0x05: {
            // The state keeps this page with its code and length bytes, so it can be sent as
            // stored.
            std::vector<uint8_t> p(st.page5, st.page5 + sizeof st.page5);
            if (pc == 1) {  // changeable: every field of the page
                for (size_t i = 2; i < p.size(); ++i)
                    p[i] = 0xFF;
            }
            return p;
        }
        case 0x0D:
            return {0x0D, 0x06, 0, 0x02, 0, 0x3C, 0, 0x4B};
        case 0x0E: {
            std::vector<uint8_t> p(16, 0);
            p[0] = 0x0E;
            p[1] = 0x0E;
            p[2] = 0x04;
            p[8] = 0x01;
            p[9] = 0xFF;
            p[10] = 0x02;
            p[11] = 0xFF;
            return p;
        }
        case 0x1A: {
            std::vector<uint8_t> p(12, 0);
            p[0] = 0x1A;
            p[1] = 10;
            return p;
        }
        case 0x2A:
            return capabilitiesPage(d, st);
        default:
            return {};
    }
}

// As in driveStatus, the open tray is tested first and hides whether a disc lies in it.
uint8_t mediumTypeByte(const Drive& d)
{
    if (d.trayOpen)
        return 0x71;
    if (!d.medium.present())
        return 0x70;
    return 0x00;
}

Reply modeSense(const Drive& d, const DriveState& st, const Cmd& c, bool ten)
{
    // The top two bits of this byte are the page control, the lower six the page code.
    int pc = c.cdb[2] >> 6;
    int code = c.cdb[2] & 0x3F;
    std::vector<uint8_t> pages;
    // Code 0x3F asks for every page, sent in ascending order of code.
    if (code == 0x3F) {
        for (int k : {0x01, 0x05, 0x0D, 0x0E, 0x1A, 0x2A}) {
            auto p = modePage(k, pc, d, st);
            pages.insert(pages.end(), p.begin(), p.end());
        }
    } else {
        pages = modePage(code, pc, d, st);
        if (pages.empty())
            return fail(invalidField());
    }
    std::vector<uint8_t> v;
    if (ten) {
        v.assign(8, 0);
        v[2] = mediumTypeByte(d);
        v.insert(v.end(), pages.begin(), pages.end());
        // The length leaves out its own field, two bytes here and one byte in the short form. It
        // gives the full size even when sgIo then cuts the reply to the host's room.
        put16(&v[0], (unsigned)(v.size() - 2));
    } else {
        v.assign(4, 0);
        v[1] = mediumTypeByte(d);
        v.insert(v.end(), pages.begin(), pages.end());
        // The length has to fit one byte. All pages together are at most 12 + 52 + 8 + 16 + 12 +
        // 48 = 148 bytes, so with the 4-byte header the value is 151.
        v[0] = (uint8_t)(v.size() - 1);
    }
    return withData(v);
}

Reply modeSense10(World&, Drive& d, DriveState& st, const Cmd& c, bool&) { return modeSense(d, st, c, true); }
Reply modeSense6(World&, Drive& d, DriveState& st, const Cmd& c, bool&) { return modeSense(d, st, c, false); }

Reply modeSelect(const Cmd& c, DriveState& st, bool ten)
{
    // A command that sends no parameters changes nothing and still succeeds.
    if (!c.out)
        return {};
    size_t hdr = ten ? 8 : 4;
    if (c.outLen < hdr)
        return fail(illegal(0x1A));  // parameter list length error
    // Any block descriptors lie between the header and the first page, so their length has to be
    // skipped.
    size_t bdl = ten ? get16(c.out + 6) : c.out[3];
    size_t pos = hdr + bdl;
    while (pos + 2 <= c.outLen) {
        int code = c.out[pos] & 0x3F;
        size_t len = c.out[pos + 1];
        // A page that claims more bytes than were sent ends the walk without an error; pages
        // before it have already taken effect.
        if (pos + 2 + len > c.outLen)
            break;
        // Only the write parameters are kept. Other pages are accepted and passed over.
        if (code == 0x05) {
            // The copy cannot run past the stored page. A shorter page changes only the bytes it
            // brings and leaves the rest as they were.
            size_t n = std::min(len + 2, sizeof st.page5);
            memcpy(st.page5, c.out + pos, n);
            // The code and length are put back because the host's header may carry a flag bit or a
            // shorter length, and modePage sends these bytes out unchanged.
            st.page5[0] = 0x05;
            st.page5[1] = 0x32;
        }
        pos += 2 + len;
    }
    return {};
}

Reply modeSelect10(World&, Drive&, DriveState& st, const Cmd& c, bool&) { return modeSelect(c, st, true); }
Reply modeSelect6(World&, Drive&, DriveState& st, const Cmd& c, bool&) { return modeSelect(c, st, false); }

// ---- disc and track information ----

// The sessions as the drive sees them: the closed ones, and one empty
// session after them on a disc that takes more.
bool openForMore(const Medium& m) { return sequential(m) && m.writable() && m.status != "closed"; }

// A blank CD-R has no sessions but reports 1, and one with a closed session that can take more
// reports 2. While a session has closed tracks it is already in the count, so nothing is added.
int sessionsOnDisc(const Medium& m, const DriveState& st)
{
    if (!sequential(m))
        return 1;
    int n = m.sessionCount();
    if (st.recording && st.trackClosedInSession)
        return n;
    return openForMore(m) ? n + 1 : std::max(n, 1);
}

Reply readDiscInformation(World&, Drive& d, DriveState& st, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    if (c.cdb[1] & 0x07)
        return fail(invalidField());  // only standard disc information
    const Medium& m = d.medium;
    std::vector<uint8_t> v(34, 0);
    // 34 bytes less the two of the length field itself.
    put16(&v[0], 32);
    int discStatus, lastState;
    bool grown = m.overwritable() && m.formatted;
    if (grown) {
        discStatus = 2;
        lastState = 3;
    } else if (m.kind == "DVD+RW") {  // not formatted yet
        discStatus = 0;
        lastState = 0;
    } else if (!m.writable() || m.status == "closed") {
        // Disc status is 0 for blank, 1 for appendable and 2 for complete. The state of the last
        // session is 0 for empty, 1 for incomplete and 3 for complete.
        discStatus = 2;
        lastState = 3;
    } else if (m.tracks.empty() && !st.recording) {
        discStatus = 0;
        lastState = 0;
    } else {
        discStatus = 1;
        lastState = st.recording && st.trackClosedInSession ? 1 : 0;
    }
    // A finished CD-R gives 3 << 2 | 2 = 0x0E; an appendable CD-RW with an empty last session
    // gives 0x10 | 1 = 0x11.
    v[2] = (uint8_t)((m.erasable() ? 0x10 : 0) | lastState << 2 | discStatus);
    v[3] = 1;
    int sessions = sessionsOnDisc(m, st);
    int tracks = (int)m.tracks.size();
    int firstInLast, lastInLast;
    if (grown) {
        firstInLast = lastInLast = 1;
    } else if (discStatus == 2) {
        // Walks back from the last track while the session stays the same. With tracks in sessions
        // 1, 2, 2 the last session runs from track 2 to track 3.
        int last = m.sessionCount();
        firstInLast = tracks;
        for (int i = tracks - 1; i >= 0 && m.tracks[i].session == last; --i)
            firstInLast = i + 1;
        lastInLast = tracks;
    } else if (st.recording && st.trackClosedInSession) {
        firstInLast = 1;
        for (int i = tracks - 1; i >= 0 && m.tracks[i].session == st.session; --i)
            firstInLast = i + 1;
        // The open session also holds the blank track that comes after the closed ones, hence one
        // more than is recorded.
        lastInLast = tracks + 1;
    } else {
        // The last session is still empty, so the blank track is both its first and its last.
        firstInLast = lastInLast = tracks + 1;
    }
    v[4] = (uint8_t)sessions;
    v[5] = (uint8_t)firstInLast;
    v[6] = (uint8_t)lastInLast;
    v[7] = 0x20;  // unrestricted use
    if (m.kind == "DVD+RW")
        v[7] |= m.formatted ? 0x03 : 0x00;  // background format complete
    v[8] = 0x00;
    // Bytes 4 to 6 hold the low halves of these three counts; the high halves go here.
    v[9] = (uint8_t)(sessions >> 8);
    v[10] = (uint8_t)(firstInLast >> 8);
    v[11] = (uint8_t)(lastInLast >> 8);
    long nwa = nextWritable(d, st);
    // Adding the free room to the writable address, instead of taking the medium's capacity, lets
    // a "maynotfit" fault show: the disc then seems to end 16 sectors on.
    long capacity = nwa + freeBlocks(d, st);
    if (discStatus == 2) {
        // A complete disc has no next lead-in or lead-out position, which all bits set tell the
        // host.
        memset(&v[16], 0xFF, 8);
    } else if (m.isDVD()) {
        put32(&v[16], (unsigned long)nwa);
        put32(&v[20], (unsigned long)capacity);
    } else {
        // On an appendable CD the next lead-in starts a minute (4500 frames) and a 150-frame
        // pregap before the next writable address. A blank disc uses the same start that atip
        // reports, 97:26:66 for CD-RW.
        long leadIn = m.tracks.empty() ? (m.kind == "CD-RW" ? -11634 : -11849) : nwa - 150 - 4500;
        toMsf(leadIn, v[17], v[18], v[19]);
        toMsf(capacity, v[21], v[22], v[23]);
    }
    return withData(v);
}

// Fills the fields that every kind of track shares. Callers set the length, the writable address
// and the free blocks, and for blank or overwritable tracks they replace the mode and validity
// bytes afterwards. v needs at least 34 bytes.
void trackInfo(std::vector<uint8_t>& v, int number, int session, long start, long size, bool audio, bool isDvd)
{
    v[2] = (uint8_t)number;
    v[3] = (uint8_t)session;
    v[5] = audio ? 0x00 : 0x04;
    v[6] = audio ? 0x0F : 0x01;
    v[7] = 0x02;  // last recorded address valid
    put32(&v[8], (unsigned long)start);
    put32(&v[24], (unsigned long)size);
    // The last address is inclusive: a track of 1000 sectors from 0 ends at 999.
    put32(&v[28], (unsigned long)(start + size - 1));
    if (isDvd)
        put32(&v[20], 16);
    v[32] = (uint8_t)(number >> 8);
    v[33] = (uint8_t)(session >> 8);
}

Reply readTrackInformation(World&, Drive& d, DriveState& st, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    const Medium& m = d.medium;
    // The type says what value is: 0 a sector address, 1 a track number, 2 a session number.
    int type = c.cdb[1] & 0x03;
    long value = (long)get32(c.cdb + 2);
    int tracks = (int)m.tracks.size();
    std::vector<uint8_t> v(36, 0);
    put16(&v[0], 34);
    // An overwritable disc is one track over the whole disc.
    if (m.overwritable() || (m.kind == "DVD+RW" && !m.formatted)) {
        // Only track 1 and session 1 exist here, and 0xFF is accepted for the open track. A
        // request by address is answered whatever the address.
        if ((type == 1 && value != 1 && value != 0xFF) || (type == 2 && value != 1))
            return fail(invalidField());
        trackInfo(v, 1, 1, 0, m.capacity, false, true);
        // The flags set by trackInfo are extended, while the validity byte is replaced: it now
        // vouches for the next writable address, not for the last recorded one.
        if (!m.formatted) {
            v[6] |= 0x40;  // blank
            v[7] = 0x01;
            put32(&v[16], (unsigned long)m.capacity);
        } else {
            v[6] |= 0x80 | 0x20 | 0x10;  // restricted overwrite: reserved, packet, fixed
            v[7] = 0x01;
        }
        put32(&v[12], 0);
        return withData(v);
    }
    int wanted = -1;  // index of a complete track; tracks means the invisible one
    if (type == 1) {
        // With 3 recorded tracks, value 4 or 0xFF gives index 3, the blank track, while value 2
        // gives index 1.
        if (value == 0xFF || value == tracks + 1)
            wanted = tracks;
        else if (value >= 1 && value <= tracks)
            wanted = (int)value - 1;
    } else if (type == 0) {
        for (int i = 0; i < tracks; ++i)
            if (value >= m.tracks[i].start && value < m.tracks[i].start + m.tracks[i].sectors)
                wanted = i;
        // An address past the recorded data belongs to the blank track. One in a gap between
        // tracks belongs to none and is refused below.
        if (wanted < 0 && value >= m.endOfData())
            wanted = tracks;
    } else if (type == 2) {
        // Counting down leaves the lowest index in wanted, so the answer is the session's first
        // track.
        for (int i = tracks - 1; i >= 0; --i)
            if (m.tracks[i].session == value)
                wanted = i;
        // The session that is still empty has no recorded track to find, so its number leads to
        // the blank one.
        if (wanted < 0 && value == sessionsOnDisc(m, st) && openForMore(m))
            wanted = tracks;
    }
    if (wanted < 0)
        return fail(invalidField());
    if (wanted < tracks) {
        const Track& t = m.tracks[wanted];
        trackInfo(v, wanted + 1, t.session, t.start, t.sectors, t.audio, m.isDVD());
        return withData(v);
    }
    // Requests by address or number can reach this point on a closed disc too, which has no blank
    // track to describe.
    if (!openForMore(m))
        return fail(invalidField());
    long nwa = nextWritable(d, st);
    long free = freeBlocks(d, st);
    // The blank track belongs to the session under way if that already has a closed track,
    // otherwise to the one that comes next.
    int session = st.recording && st.trackClosedInSession ? st.session : m.sessionCount() + 1;
    trackInfo(v, tracks + 1, session, nwa, free, false, m.isDVD());
    v[5] = m.isDVD() ? 0x05 : 0x04;  // DVD: incremental recording
    v[6] = 0x40 | 0x01;              // blank
    v[7] = 0x01;                     // next writable address valid
    put32(&v[12], (unsigned long)nwa);
    put32(&v[16], (unsigned long)free);
    // trackInfo put an end address here as if the room were recorded. Nothing is, so it is
    // cleared.
    put32(&v[28], 0);
    return withData(v);
}

// ---- TOC, PMA, ATIP ----

void address(uint8_t* p, long lba, bool msf)
{
    // Both forms fill four bytes: a zero with minute, second and frame, or the big-endian sector
    // address.
    if (msf) {
        p[0] = 0;
        toMsf(lba, p[1], p[2], p[3]);
    } else {
        put32(p, (unsigned long)lba);
    }
}

// Overwritable discs show one track over the data grown on them.
std::vector<Track> tocTracks(const Medium& m)
{
    // A formatted disc with nothing recorded still needs a track, or readToc would refuse it. It
    // gets one data track over its whole capacity.
    if (m.overwritable() && m.tracks.empty() && m.formatted)
        return {Track{0, m.capacity, false, 1}};
    return m.tracks;
}

Reply atip(const Drive& d)
{
    const Medium& m = d.medium;
    // Only recordable CDs carry ATIP, which is how a tool tells them from pressed discs and DVDs.
    if (m.kind != "CD-R" && m.kind != "CD-RW")
        return fail(incompatibleMedium());
    bool rw = m.kind == "CD-RW";
    std::vector<uint8_t> v(28, 0);
    put16(&v[0], 26);
    // Indicated writing power 4 (CD-R) or 5 with reference speed 2 (CD-RW).
    v[4] = rw ? (uint8_t)(0x80 | 0x50 | 0x01) : (uint8_t)(0x80 | 0x40);
    v[5] = 0x40;                                      // unrestricted use
    v[6] = (uint8_t)(0x80 | (rw ? 0x40 : 0) | 0x04);  // disc type, A1 valid
    // readDiscInformation reports the same starts for blank discs, so the two places have to
    // change together.
    long leadIn = rw ? -11634 : -11849;
    toMsf(leadIn, v[8], v[9], v[10]);
    // The last possible start of the lead-out: a capacity of 359849 sectors is 79:59:74.
    toMsf(m.capacity, v[12], v[13], v[14]);
    // A1: CD-R power multiplication; CD-RW also its 1T speeds and erase power.
    v[16] = rw ? 0x24 : 0x00;
    v[17] = 0x1A;
    v[18] = rw ? 0x50 : 0x00;
    return withData(v);
}

Reply readToc(World&, Drive& d, DriveState& st, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    const Medium& m = d.medium;
    bool msf = c.cdb[1] & 0x02;
    int format = c.cdb[2] & 0x0F;
    // The old field counts only when the new one is zero, so a host that fills both gets the newer
    // meaning.
    if (format == 0 && (c.cdb[9] & 0xC0))
        format = c.cdb[9] >> 6;  // the older place of the format
    int first = c.cdb[6];
    std::vector<Track> tracks = tocTracks(m);
    // ATIP comes before the test for tracks, because a blank disc has ATIP but no table of
    // contents.
    if (format == 4)
        return atip(d);
    if (tracks.empty())
        return fail(invalidField());
    std::vector<uint8_t> v(4, 0);
    // Each entry is 8 bytes. The control half of its second byte is 4 for data and 0 for audio,
    // giving 0x14 or 0x10.
    auto entry = [&](int number, bool audio, long lba) {
        uint8_t e[8] = {0, (uint8_t)(0x10 | (audio ? 0x00 : 0x04)), (uint8_t)number, 0};
        address(e + 4, lba, msf);
        v.insert(v.end(), e, e + 8);
    };
    int lastSession = tracks.back().session;
    long leadOut = tracks.back().start + tracks.back().sectors;
    (void)st;
    if (format == 0) {
        v[2] = 1;
        v[3] = (uint8_t)tracks.size();
        // 0xAA is the number of the lead-out. Asking from there skips the tracks and returns the
        // lead-out entry alone; any other number beyond the last track is refused.
        if (first != 0xAA && first > (int)tracks.size())
            return fail(invalidField());
        for (size_t i = 0; i < tracks.size(); ++i)
            if ((int)i + 1 >= first && first != 0xAA)
                entry((int)i + 1, tracks[i].audio, tracks[i].start);
        entry(0xAA, tracks.back().audio, leadOut);
    } else if (format == 1) {
        v[2] = 1;
        v[3] = (uint8_t)lastSession;
        size_t firstOfLast = tracks.size() - 1;
        // Steps back to the first track of the last session, where a multisession reader looks for
        // the newest file system. Sessions 1, 2, 2 lead to track 2.
        while (firstOfLast > 0 && tracks[firstOfLast - 1].session == lastSession)
            --firstOfLast;
        entry((int)firstOfLast + 1, tracks[firstOfLast].audio, tracks[firstOfLast].start);
    } else if (format == 2) {
        // The full table has 11-byte entries: for each session its first track, last track and
        // lead-out, then its tracks. It ignores the MSF bit, since positions here are in MSF form
        // anyway.
        v[2] = 1;
        v[3] = (uint8_t)lastSession;
        // Entries A0 and A1 carry plain values in the last three bytes, passed in directly. With
        // usePoint set, those bytes are computed from the address instead.
        auto raw = [&](int session, bool audio, uint8_t point, long atLba, uint8_t pm, uint8_t ps, uint8_t pf,
                       bool usePoint) {
            uint8_t e[11] = {(uint8_t)session, (uint8_t)(0x10 | (audio ? 0 : 4)), 0, point, 0, 0, 0, 0, pm, ps, pf};
            if (usePoint)
                toMsf(atLba, e[8], e[9], e[10]);
            v.insert(v.end(), e, e + 11);
        };
        for (int s = 1; s <= lastSession; ++s) {
            int firstT = 0, lastT = 0;
            long end = 0;
            bool audio = false;
            for (size_t i = 0; i < tracks.size(); ++i)
                if (tracks[i].session == s) {
                    if (!firstT) {
                        firstT = (int)i + 1;
                        audio = tracks[i].audio;
                    }
                    lastT = (int)i + 1;
                    end = tracks[i].start + tracks[i].sectors;
                }
            // A session number without tracks is left out, since it has no first track to report.
            if (!firstT)
                continue;
            raw(s, audio, 0xA0, 0, (uint8_t)firstT, lastSession > 1 ? 0x20 : 0x00, 0, false);
            raw(s, audio, 0xA1, 0, (uint8_t)lastT, 0, 0, false);
            raw(s, audio, 0xA2, end, 0, 0, 0, true);
            for (int t = firstT; t <= lastT; ++t)
                raw(s, tracks[t - 1].audio, (uint8_t)t, tracks[t - 1].start, 0, 0, 0, true);
            // An earlier session is followed by another one by definition, so only the last
            // depends on whether the disc still takes data.
            bool more = s == lastSession ? openForMore(m) : true;
            if (more && !m.isDVD()) {
                // B0: where the next session's program area starts, and the
                // last possible lead-out.
                long next = s == lastSession ? m.nextWritable() : 0;
                // For a session that is not the last, the next program area is already on the
                // disc: it starts at the first track of the following session.
                if (s != lastSession)
                    for (const Track& t : tracks)
                        if (t.session == s + 1) {
                            next = t.start;
                            break;
                        }
                uint8_t e[11] = {(uint8_t)s, 0x54, 0, 0xB0, 0, 0, 0, 0, 0, 0, 0};
                toMsf(next, e[4], e[5], e[6]);
                e[7] = 1;
                toMsf(m.capacity, e[8], e[9], e[10]);
                v.insert(v.end(), e, e + 11);
            }
        }
    } else {
        return fail(invalidField());
    }
    // The length leaves out its own two bytes: three tracks and the lead-out make 4 + 4 * 8 = 36
    // bytes and report 34.
    put16(&v[0], (unsigned)(v.size() - 2));
    return withData(v);
}

Reply readCapacity(World&, Drive& d, DriveState&, const Cmd&, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    std::vector<uint8_t> v(8, 0);
    long n = readable(d);
    // The command returns the last address, not the number of sectors: 1000 readable sectors give
    // 999. Nothing readable gives 0, which keeps the value from wrapping.
    put32(&v[0], (unsigned long)(n > 0 ? n - 1 : 0));
    put32(&v[4], 2048);
    return withData(v);
}

Reply readFormatCapacities(World&, Drive& d, DriveState&, const Cmd&, bool&)
{
    std::vector<uint8_t> v(12, 0);
    put32(&v[8], 2048);
    // An empty drive is no error for this command: it answers with one descriptor of type 3, no
    // medium present.
    if (!mediumReady(d)) {
        put32(&v[4], 0xFFFFFFFF);
        v[8] = 0x03;  // no medium
        v[3] = 8;
        put24(&v[9], 2048);
        return withData(v);
    }
    const Medium& m = d.medium;
    put32(&v[4], (unsigned long)m.capacity);
    // Write-once discs and CD-RW need no formatting before use and count as formatted. Only
    // another erasable disc that has not been formatted reports type 1.
    bool formatted = m.formatted || !m.erasable() || m.kind == "CD-RW";
    v[8] = formatted ? 0x02 : 0x01;
    put24(&v[9], 2048);
    // The format type fills the upper six bits of its byte, so 0x15 is stored as 0x54.
    auto descriptor = [&](int type, unsigned long param) {
        uint8_t e[8] = {};
        put32(e, (unsigned long)m.capacity);
        e[4] = (uint8_t)(type << 2);
        put24(e + 5, param);
        v.insert(v.end(), e, e + 8);
    };
    if (m.kind == "DVD+RW")
        descriptor(0x26, 0);
    if (m.kind == "DVD-RW") {
        descriptor(0x00, 16);
        descriptor(0x10, 16);
        descriptor(0x15, 16);
    }
    // For a DVD-RW the list holds the current descriptor and three formats: 8 + 3 * 8 = 32 bytes.
    v[3] = (uint8_t)(v.size() - 4);
    return withData(v);
}

// ---- DVD structures, speeds, buffer, events ----

int bookType(const Medium& m)
{
    // These codes go in the upper half of the first byte of the physical format data. A kind not
    // listed, DVD-ROM among them, gives 0.
    if (m.kind == "DVD-R")
        return 0x2;
    if (m.kind == "DVD-RW")
        return 0x3;
    if (m.kind == "DVD+RW")
        return 0x9;
    if (m.kind == "DVD+R")
        return 0xA;
    return 0x0;
}

Reply readDvdStructure(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    const Medium& m = d.medium;
    int format = c.cdb[7];
    // The list of structures is answered before the check for a DVD, so a CD gets it as well.
    if (format == 0xFF) {
        // The list of structures the disc has.
        std::vector<uint8_t> v(4, 0);
        for (int f : {0x00, 0x01, 0x04}) {
            uint8_t e[4] = {(uint8_t)f, 0x40, 0, 0};
            // The sizes include each structure's four-byte header: 4 + 2048 = 2052, and 4 + 4 = 8.
            put16(e + 2, f == 0x04 ? 2052 : f == 0x00 ? 2052 : 8);
            v.insert(v.end(), e, e + 4);
        }
        put16(&v[0], (unsigned)(v.size() - 2));
        return withData(v);
    }
    if (!m.isDVD())
        return fail(incompatibleMedium());
    if (format == 0x00) {
        std::vector<uint8_t> v(4 + 2048, 0);
        put16(&v[0], 2050);
        uint8_t* p = &v[4];
        p[0] = (uint8_t)(bookType(m) << 4 | (m.kind == "DVD+RW" ? 0x02 : 0x05));
        p[1] = 0x0F;  // 120 mm, rate not specified
        p[2] = (uint8_t)(m.kind == "DVD-ROM" ? 0x01 : m.erasable() ? 0x04 : 0x02);
        p[3] = 0x10;
        put32(p + 4, 0x030000);
        // The data area of a DVD starts at physical sector 0x30000, and this is its last sector. A
        // blank sequential disc has nothing readable and would end before it starts, so its
        // capacity is used.
        put32(p + 8, 0x030000 + (unsigned long)(m.tracks.empty() && !m.overwritable() ? m.capacity : readable(d)) - 1);
        return withData(v);
    }
    if (format == 0x01) {
        std::vector<uint8_t> v(8, 0);
        put16(&v[0], 6);
        return withData(v);
    }
    if (format == 0x04) {  // manufacturing information
        std::vector<uint8_t> v(4 + 2048, 0);
        put16(&v[0], 2050);
        return withData(v);
    }
    return fail(invalidField());
}

Reply getPerformance(World&, Drive& d, DriveState& st, const Cmd& c, bool&)
{
    int type = c.cdb[10];
    std::vector<uint8_t> v(8, 0);
    if (type == 0x00) {
        bool write = c.cdb[1] & 0x04;
        // One descriptor covers the whole disc from sector 0. Start and end speed are the same,
        // which describes a drive of constant speed.
        uint8_t e[16] = {};
        // Raising the capacity to at least 1 keeps the end address from going below zero.
        long end = mediumReady(d) ? std::max(d.medium.capacity, 1L) - 1 : 0;
        int speed = write ? currentWriteKBps(d, st) : maxReadKBps(d);
        put32(e + 4, (unsigned long)speed);
        put32(e + 8, (unsigned long)end);
        put32(e + 12, (unsigned long)speed);
        v.insert(v.end(), e, e + 16);
        if (write)
            v[4] = 0x02;
    } else if (type == 0x03) {
        // Lists the full, half and quarter speed; with a top of 11080 these are 11080, 5540 and
        // 2770.
        int top = maxWriteKBps(d);
        for (int div : {1, 2, 4}) {
            uint8_t e[16] = {};
            e[0] = 0x00;
            put32(e + 4, (unsigned long)(mediumReady(d) ? d.medium.capacity : 0));
            put32(e + 8, (unsigned long)maxReadKBps(d));
            put32(e + 12, (unsigned long)(top / div));
            v.insert(v.end(), e, e + 16);
        }
    } else {
        return fail(invalidField());
    }
    put32(&v[0], v.size() - 4);
    return withData(v);
}

Reply setSpeed(World&, Drive& d, DriveState& st, const Cmd& c, bool&)
{
    unsigned readSpeed = get16(c.cdb + 2), writeSpeed = get16(c.cdb + 4);
    // 0xFFFF asks for the fastest speed, kept as 0. A speed above the drive's maximum is stored as
    // it is and capped when it is read.
    st.readKBps = readSpeed == 0xFFFF ? 0 : (int)readSpeed;
    st.writeKBps = writeSpeed == 0xFFFF ? 0 : (int)writeSpeed;
    // A drive writes CDs at whole multiples of 176.4 kB/s: the speed asked
    // for (wodim asks 177 per x) becomes the nearest of them.
    if (st.writeKBps > 0 && kbPerX(d) == 176) {
        // 16x asked for as 16 * 177 = 2832 is 16.05 times the base, so it becomes 16x and is kept
        // as 2822. Very low requests are raised to 1x.
        int x = std::max(1, (int)(st.writeKBps / 176.4 + 0.5));
        st.writeKBps = (int)(x * 176.4 + 0.5);
    }
    return {};
}

Reply setStreaming(World&, Drive&, DriveState& st, const Cmd& c, bool&)
{
    if (c.cdb[8] == 0 && c.outLen >= 28) {  // performance descriptor
        unsigned long size = get32(c.out + 20), ms = get32(c.out + 24);
        // The descriptor gives kilobytes per span of milliseconds: 2770 in 500 ms is 5540 kB/s. A
        // span of 0 would divide by zero, so it leaves the speed as it was.
        if (ms)
            st.writeKBps = (int)(size * 1000 / ms);
        size = get32(c.out + 12);
        ms = get32(c.out + 16);
        if (ms)
            st.readKBps = (int)(size * 1000 / ms);
    }
    return {};
}

Reply readBufferCapacity(World&, Drive&, DriveState&, const Cmd& c, bool&)
{
    std::vector<uint8_t> v(12, 0);
    put16(&v[0], 10);
    const unsigned long size = 2 * 1024 * 1024;
    if (c.cdb[1] & 0x01) {  // in blocks
        v[5] = 0;
        // The 2 MB buffer is 1024 blocks, and 8% of that gives 81 free ones. In bytes the free
        // room is 167772.
        put32(&v[8], size / 2048 * 8 / 100);
    } else {
        put32(&v[4], size);
        put32(&v[8], size * 8 / 100);  // a drive that keeps its buffer 92% full
    }
    return withData(v);
}

Reply getEventStatus(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    if (!(c.cdb[1] & 0x01))
        return fail(invalidField());  // only polled operation
    std::vector<uint8_t> v(4, 0);
    v[3] = 0x10 | 0x02;  // media and operational change classes
    // The media class is answered with the present state and an event code of 0, no change, so
    // repeated polling gives the same answer until the disc or tray changes.
    if (c.cdb[4] & 0x10) {
        v[2] = 0x04;
        uint8_t e[4] = {0, (uint8_t)((d.medium.present() ? 0x02 : 0) | (d.trayOpen ? 0x01 : 0)), 0, 0};
        v.insert(v.end(), e, e + 4);
    } else {
        v[2] = 0x80;  // no event available
    }
    put16(&v[0], (unsigned)(v.size() - 2));
    return withData(v);
}

Reply mechanismStatus(World&, Drive& d, DriveState&, const Cmd&, bool&)
{
    std::vector<uint8_t> v(8, 0);
    // The one thing reported is the door-open bit; the rest of the status stays zero.
    v[1] = d.trayOpen ? 0x10 : 0x00;
    return withData(v);
}

Reply readSubChannel(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    bool subQ = c.cdb[2] & 0x40;
    std::vector<uint8_t> v(4, 0);
    if (subQ) {
        int format = c.cdb[3];
        // Catalogue and ISRC replies (formats 2 and 3) have 20 bytes after the header, the others
        // 12. Beyond the format code they are zeros: no position, catalogue number or ISRC is
        // given.
        std::vector<uint8_t> body(format == 1 ? 12 : format == 2 || format == 3 ? 20 : 12, 0);
        body[0] = (uint8_t)format;
        v.insert(v.end(), body.begin(), body.end());
    }
    put16(&v[2], (unsigned)(v.size() - 4));
    return withData(v);
}

Reply nothing(World&, Drive&, DriveState&, const Cmd&, bool&) { return {}; }

// READ HEADER: the data mode of the sector's header (1 for the data
// tracks the world keeps; audio sectors have none).
Reply readHeader(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    long lba = getLba(c.cdb + 2);
    if (lba < 0 || lba >= readable(d))
        return fail(outOfRange());
    // An audio sector is refused with 5/64/00, illegal mode for this track, as it has no header to
    // return.
    for (const Track& t : d.medium.tracks)
        if (lba >= t.start && lba < t.start + t.sectors && t.audio)
            return fail(illegal(0x64, 0x00));
    std::vector<uint8_t> v(8, 0);
    v[0] = 1;
    if (c.cdb[1] & 0x02)
        toMsf(lba, v[5], v[6], v[7]);
    else
        put32(&v[4], (unsigned long)lba);
    return withData(v);
}

// READ BUFFER, as wodim's DMA speed test uses it: a buffer of zeros.
Reply readBuffer(World&, Drive&, DriveState&, const Cmd& c, bool&)
{
    int mode = c.cdb[1] & 0x1F;
    size_t len = get24(c.cdb + 6);
    const unsigned long capacity = 64 * 1024;
    if (mode == 3) {  // descriptor: offset boundary and capacity
        std::vector<uint8_t> v(4, 0);
        put24(&v[1], capacity);
        return withData(v);
    }
    if (mode != 0 && mode != 2)
        return fail(invalidField());
    // The reply is limited to the 64 KB buffer plus four bytes, the room for the header that mode
    // 0 puts before the data. A shorter request is honoured as asked.
    std::vector<uint8_t> v(std::min<size_t>(len, capacity + 4), 0);
    if (mode == 0 && v.size() >= 4)
        put24(&v[1], capacity);
    return withData(v);
}

// SEEK and VERIFY succeed whenever a disc is ready; the address they name is not checked.
Reply needsMedium(World&, Drive& d, DriveState&, const Cmd&, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    return {};
}

Reply reportKey(World&, Drive& d, DriveState&, const Cmd&, bool&)
{
    if (!mediumReady(d))
        return fail(noMedium(d));
    return fail(illegal(0x6F, 0x00));  // no copy protection on these discs
}

// ---- reading ----

long readSectors(const Drive& d, long lba, long count, size_t blockSize, const Cmd& c, Reply& r)
{
    if (!mediumReady(d)) {
        r.sense = noMedium(d);
        return 0;
    }
    // The whole range asked for has to exist, even if the host's buffer would take only part of
    // it; the cut to the buffer comes afterwards.
    if (lba < 0 || lba + count > readable(d)) {
        r.sense = outOfRange();
        return 0;
    }
    // Only whole blocks are returned: room for 5000 bytes takes two of 2048.
    size_t room = c.inLen / blockSize;
    if ((size_t)count > room)
        count = (long)room;
    // Zeros come first, so a missing image file or one that ends early reads as empty sectors
    // instead of failing.
    r.data.assign((size_t)count * blockSize, 0);
    int fd = ::open(d.imagePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (blockSize == 2048) {
            // The image holds 2048 bytes for each sector address, so the offset is the address
            // times 2048.
            ssize_t n = pread(fd, r.data.data(), r.data.size(), (off_t)lba * 2048);
            (void)n;
        }
        ::close(fd);
    }
    return count;
}

Reply read10(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    Reply r;
    readSectors(d, getLba(c.cdb + 2), get16(c.cdb + 7), 2048, c, r);
    return r;
}

Reply read12(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    Reply r;
    readSectors(d, getLba(c.cdb + 2), (long)get32(c.cdb + 6), 2048, c, r);
    return r;
}

bool audioAt(const Medium& m, long lba)
{
    // An address in no track, such as one in a gap between sessions, counts as data.
    for (const Track& t : m.tracks)
        if (lba >= t.start && lba < t.start + t.sectors)
            return t.audio;
    return false;
}

// READ CD: the parts of each sector the host asked for (sync, header, user
// data, EDC/ECC, subchannel). Audio samples are not kept in the world, so
// audio sectors read as silence.
Reply readCd(World&, Drive& d, DriveState&, const Cmd& c, bool&)
{
    Reply r;
    if (!mediumReady(d))
        return fail(noMedium(d));
    long lba = getLba(c.cdb + 2);
    long count = (long)get24(c.cdb + 6);
    uint8_t flags = c.cdb[9];
    int sub = c.cdb[10] & 0x07;
    const Medium& m = d.medium;
    if (lba < 0 || lba + count > readable(d))
        return fail(outOfRange());
    // The first sector decides for the whole request, since all its sectors have to share one
    // size.
    bool audio = audioAt(m, lba);
    size_t per = 0;
    // For audio, any of the main-channel bits stands for the full 2352 bytes, because such a
    // sector has no sync, header or correction parts to pick from.
    if (audio)
        per = (flags & 0xF8) ? 2352 : 0;
    else
        per = ((flags & 0x80) ? 12 : 0) + ((flags & 0x20) ? 4 : 0) + ((flags & 0x10) ? 2048 : 0) +
              ((flags & 0x08) ? 288 : 0);
    if (flags & 0x06)
        per += 294;
    size_t subLen = sub == 1 || sub == 4 ? 96 : sub == 2 ? 16 : 0;
    per += subLen;
    // Asking for no part at all is a success without data, and leaving here also keeps the
    // division below from dividing by zero.
    if (per == 0)
        return {};
    size_t room = c.inLen / per;
    if ((size_t)count > room)
        count = (long)room;
    // Parts not filled in below stay zero: correction bytes, error flags, subchannel and audio
    // samples.
    r.data.assign((size_t)count * per, 0);
    int fd = ::open(d.imagePath().c_str(), O_RDONLY | O_CLOEXEC);
    for (long i = 0; i < count; ++i) {
        uint8_t* p = r.data.data() + (size_t)i * per;
        long s = lba + i;
        if (!audio) {
            if (flags & 0x80) {
                // The sync pattern is ten 0xFF bytes between two zeros, and the zeros are already
                // there.
                memset(p + 1, 0xFF, 10);
                p += 12;
            }
            if (flags & 0x20) {
                toMsf(s, p[0], p[1], p[2]);
                // Sector headers hold their address in BCD, so second 26 becomes 0x26.
                for (int k = 0; k < 3; ++k)
                    p[k] = (uint8_t)((p[k] / 10) << 4 | (p[k] % 10));
                p[3] = 1;
                p += 4;
            }
            if ((flags & 0x10) && fd >= 0) {
                // p has moved past the parts written before, so the user data lands right behind
                // whatever sync and header were asked for.
                ssize_t n = pread(fd, p, 2048, (off_t)s * 2048);
                (void)n;
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
    return r;
}

}  // namespace

// sgIo finds a command here by its opcode, so the order of the rows does not matter, but the last
// must keep its null handler to stop the search. Rows with "nothing" accept a command that has no
// effect in the simulated world.
const Command infoCommands[] = {
    {0x00, "TEST UNIT READY", testUnitReady},
    {0x03, "REQUEST SENSE", requestSense},
    {0x01, "REZERO UNIT", nothing},
    {0x12, "INQUIRY", inquiry},
    {0x15, "MODE SELECT(6)", modeSelect6},
    {0x1A, "MODE SENSE(6)", modeSense6},
    {0x1E, "PREVENT ALLOW MEDIUM REMOVAL", nothing},
    {0x23, "READ FORMAT CAPACITIES", readFormatCapacities},
    {0x25, "READ CAPACITY", readCapacity},
    {0x28, "READ(10)", read10},
    {0x2B, "SEEK(10)", needsMedium},
    {0x2F, "VERIFY(10)", needsMedium},
    {0x3C, "READ BUFFER", readBuffer},
    {0x42, "READ SUB-CHANNEL", readSubChannel},
    {0x44, "READ HEADER", readHeader},
    {0x43, "READ TOC/PMA/ATIP", readToc},
    {0x46, "GET CONFIGURATION", getConfiguration},
    {0x4A, "GET EVENT STATUS NOTIFICATION", getEventStatus},
    {0x51, "READ DISC INFORMATION", readDiscInformation},
    {0x52, "READ TRACK INFORMATION", readTrackInformation},
    {0x55, "MODE SELECT(10)", modeSelect10},
    {0x5A, "MODE SENSE(10)", modeSense10},
    {0x5C, "READ BUFFER CAPACITY", readBufferCapacity},
    {0xA4, "REPORT KEY", reportKey},
    {0xA8, "READ(12)", read12},
    {0xAC, "GET PERFORMANCE", getPerformance},
    {0xAD, "READ DVD STRUCTURE", readDvdStructure},
    {0xB6, "SET STREAMING", setStreaming},
    {0xBB, "SET CD SPEED", setSpeed},
    {0xBD, "MECHANISM STATUS", mechanismStatus},
    {0xBE, "READ CD", readCd},
    {0, nullptr, nullptr},
};

}  // namespace emul
