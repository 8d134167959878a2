// The burning tools' waits at the world's pace (FastWaits.cpp). The
// emulator's own sleeps (a WRITE taking as long as the drive's speed says, a
// `hang` fault in real seconds) are already what they should be: while one
// of these guards lives on a thread, that thread's waits are left alone.
#pragma once

namespace emul {

class DriveWork {
public:
    DriveWork();
    ~DriveWork();
    DriveWork(const DriveWork&) = delete;
    DriveWork& operator=(const DriveWork&) = delete;
};

// The base name of the running executable ("wodim", "growisofs", ...).
const char* programName();

}  // namespace emul
