#pragma once

class ClientChannel;
class CdrecordLines;
class CdrdaoLines;
struct WriterStatus;

// How a running burn tells the client how far it is. Three ways:
//   - progress words, each a line "HINT <word>" ("cdrecord started",
//     "fixating", "CD was closed", ...);
//   - numbers derived from the tool's lines: "HINT capacity <KB total>
//     <KB free before> <KB free after>", "HINT Track 01: <MB done> of <MB
//     total>" and "HINT percentDone <n>";
//   - every line the tool prints, unchanged, as "CDRECORD <line>" (the
//     connection drops these for clients that did not ask for them).
// The writer's status slot gets the same numbers for the status page.
void sendProgressWord(ClientChannel& client, const char* word);
// "HINT percentDone <n>", the one place it is sent from: a whole
// percentage in the form "%d" (the CD tools, the fixation, the verifier), a
// percentage of a tool's own or an estimate in the form "%f" (mkisofs,
// growisofs, dvd+rw-format, the CD blank).
void sendPercentDone(ClientChannel& client, int percent);
void sendPercentDone(ClientChannel& client, double percent);
// "HINT capacity <KB of the disc> <KB free before> <KB free after>".
void sendCapacity(ClientChannel& client, int totalKB, int freeBeforeKB, int freeAfterKB);
// The writer's step is `percent` done: stored for the status page, and
// timed for the estimate of the time left (burn/Estimate.h).
void notePercent(WriterStatus& writer, int percent);

// After each line the cdrecord parser has read.
void reportCdrecordLine(ClientChannel& client, WriterStatus& writer, const CdrecordLines& cdrecord, const char* line);
// Once a second while cdrecord fixates and prints nothing: the percentage
// that `silentSeconds` make of the expected fixation time (sent and stored).
int reportFixationProgress(ClientChannel& client, WriterStatus& writer, const CdrecordLines& cdrecord,
                           int silentSeconds);
// After each line the cdrdao parser has read.
void reportCdrdaoLine(ClientChannel& client, WriterStatus& writer, const CdrdaoLines& cdrdao, const char* line);
