// The emulator's own trace: one line per event (open, each CDB with its
// outcome) appended to the file named by DORizuverEmulLog, when set. It is
// how one learns what a tool sends, and which tools ran when (the benchmark
// of the time a job spends in tools reads that).
#pragma once

namespace emul {

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool logging();

}  // namespace emul
