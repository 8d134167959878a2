// The emulated MMC drive: what the preloaded entry points ask of the drives
// of the simulated world. Every call loads the world's current state (under
// its lock), so a disc inserted or a fault set by drivesim, or a session
// written by a simulated tool, is what the next command sees, and what a
// real tool writes here is what drivesim and the simulated tools see next.
#pragma once

#include <scsi/sg.h>

#include <string>

namespace emul {

bool worldConfigured();
// The drive whose block device is /dev/scdN or /dev/srN (the world may name
// it either way; both stand for /dev/srN and /dev/sgN here); -1 if none.
int driveForNumber(int number);
// N of the drive's /dev/scdN or /dev/srN; -1 when it has no such name.
int numberOfDrive(int drive);
// What open() of the drive's node answers: 0, or the errno (no medium
// without O_NONBLOCK, a busy drive). A drive found empty is fed by its
// autoloader first, as at the start of every simulated tool.
int openCheck(int drive, int flags);
std::string imagePathOf(int drive);
// The last descriptor of this process on the drive was closed: a grown
// DVD session still open is recorded in the world.
void closed(int drive);

int sgIo(int drive, sg_io_hdr_t* h);

void address(int drive, int* host, int* channel, int* id, int* lun);
long readableBlocks(int drive);
int driveStatus(int drive);  // CDROM_DRIVE_STATUS
int discStatus(int drive);   // CDROM_DISC_STATUS
bool eject(int drive, bool open);
// Start of the last session (CDROMMULTISESSION); false without a disc.
bool multisession(int drive, long* lba, bool* xa);

}  // namespace emul
