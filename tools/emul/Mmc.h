// The parts the MMC command handlers share: one command as the drive sees
// it, its reply, sense data, the state a drive keeps between the commands of
// one process, and the byte helpers. The handlers are split by kind:
// MmcInfo.cpp answers questions about the drive and the disc, MmcWrite.cpp
// records, blanks and formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "World.h"

namespace emul {

struct Sense {
    uint8_t key = 0, asc = 0, ascq = 0;
    int progress = -1;  // 0..65535 in the sense-key specific bytes, -1 for none
    bool ok() const { return key == 0 && asc == 0; }
};

inline Sense good() { return {}; }
inline Sense notReady(uint8_t asc, uint8_t ascq) { return {2, asc, ascq}; }
inline Sense illegal(uint8_t asc, uint8_t ascq = 0) { return {5, asc, ascq}; }
inline Sense invalidField() { return illegal(0x24); }
inline Sense badOpcode() { return illegal(0x20); }
inline Sense outOfRange() { return illegal(0x21); }
inline Sense incompatibleMedium() { return illegal(0x30, 0x02); }  // cannot read medium - incompatible format
inline Sense writeError() { return {3, 0x0C, 0x00}; }

struct Cmd {
    const uint8_t* cdb = nullptr;
    int cdbLen = 0;
    const uint8_t* out = nullptr;  // data sent by the host (WRITE, MODE SELECT, ...)
    size_t outLen = 0;
    size_t inLen = 0;  // room for data to the host
};

struct Reply {
    std::vector<uint8_t> data;  // to the host; cut to the room it gave
    Sense sense;
};

// What a drive remembers between commands of the same process: the write
// parameters page, the speeds set, and the recording under way.
struct DriveState {
    uint8_t page5[52] = {};  // write parameters, with header bytes 0-1 (code, length)
    int writeKBps = 0;       // 0: the drive's fastest
    int readKBps = 0;
    Sense last;  // for REQUEST SENSE

    // Recording under way (tracks written in this process, session not closed).
    bool recording = false;
    int session = 0;       // number of the session being written
    long trackStart = -1;  // first sector of the open track; -1 when none
    long trackEnd = 0;     // one past the last sector written in it
    bool trackAudio = false;
    bool trackClosedInSession = false;
    long reserved = 0;  // RESERVE TRACK size
    std::vector<uint8_t> cueSheet;
    long long bytesWritten = 0;                           // in this process, for the write faults
    long expectedBlocks = 0;                              // from the cue sheet or the reservation
    bool overwriteDirty = false;                          // an overwritable disc was written: record its one track
    bool sawMayNotFit = false;                            // the room was reported short because of the fault
    bool started = false;                                 // this process has sent the drive a command
    bool struckNotReady = false, struckNoMedium = false;  // readiness faults of this run
    bool hung = false;
};

DriveState& stateOf(int drive);

// Big-endian fields.
inline void put16(uint8_t* p, unsigned v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
inline void put24(uint8_t* p, unsigned long v)
{
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
}
inline void put32(uint8_t* p, unsigned long v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
inline unsigned get16(const uint8_t* p) { return (unsigned)p[0] << 8 | p[1]; }
inline unsigned long get24(const uint8_t* p) { return (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]; }
inline unsigned long get32(const uint8_t* p)
{
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}
inline long getLba(const uint8_t* p) { return (long)(int32_t)get32(p); }

// LBA to minutes, seconds, frames (with the 2 s offset of the program area).
void toMsf(long lba, uint8_t& m, uint8_t& s, uint8_t& f);
long fromMsf(uint8_t m, uint8_t s, uint8_t f);

// The medium as the drive can use it: present, tray closed.
bool mediumReady(const sim::Drive& d);
// The sense of a command that needs a disc when there is none.
Sense noMedium(const sim::Drive& d);

// Disc arithmetic shared by the answers and the recorder.
int profileOf(const sim::Drive& d);     // current MMC profile, 0 without a disc
bool sequential(const sim::Medium& m);  // sessions and tracks, not grown in place
long nextWritable(const sim::Drive& d, const DriveState& st);
long freeBlocks(const sim::Drive& d, DriveState& st);
long readable(const sim::Drive& d);     // sectors a READ may reach
int maxWriteKBps(const sim::Drive& d);  // for the medium in it (CD speeds without one)
int currentWriteKBps(const sim::Drive& d, const DriveState& st);
int maxReadKBps(const sim::Drive& d);
int kbPerX(const sim::Drive& d);  // 176 for CD, 1385 for DVD

using Handler = Reply (*)(sim::World& w, sim::Drive& d, DriveState& st, const Cmd& c, bool& changed);

struct Command {
    uint8_t opcode;
    const char* name;
    Handler handler;
};

// The handlers of each file, terminated by an entry with a null handler.
extern const Command infoCommands[];
extern const Command writeCommands[];

// The default write parameters page.
void resetPage5(DriveState& st);

void forEachState(void (*fn)(int drive, DriveState& st));
// Run when the process ends (MmcWrite.cpp).
void finishProcess();

}  // namespace emul
