#pragma once

#include "burn/EngineContext.h"

class ClientChannel;
class Config;
class JobWriters;
class WriterQueues;

// How a job gets its writer and a disc in it. The job stands in the writer
// queues (join) before; afterwards it holds the writer until the burn
// operation frees the slot and leaves the queues.

// Waits for the job's turn, takes the writer whose queue it heads and
// reserves it for the calling thread (a negative job number reserves it as
// the reading drive of a copy). Returns the writer's index. Throws "waiting
// for writer cancelled" / "waiting for reader cancelled". A job that writes
// a disc (preferLoaded) takes, of several free writers, one that already
// holds a disc it can write (acquireLoadedFirst); the copies of one job
// pass their shared JobWriters.
int getWriter(const EngineContext& engine, ClientChannel& client, WriterQueues& queues, int jobNumber,
              bool preferLoaded = true, JobWriters* job = nullptr);

// The writer a job holds, from the reservation to the end of the job: when
// the hold ends, by return or by exception, the writer's slot is free again
// (state, owner, connection, a command handed to it, its clock) if this
// thread still holds it, and the job has left the queues.
//
//   queues.join(id, medium, speed, writer);
//   WriterHold hold(client, queues, id);
//   int writer = hold.take(false);
//   ... work on writer ...
class WriterHold {
public:
    // The job `jobNumber` stands in `queues` (join) from now on. A negative
    // number holds the reading drive of a copy.
    WriterHold(const EngineContext& engine, ClientChannel& client, WriterQueues& queues, int jobNumber);
    ~WriterHold();
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

    // Waits for the job's turn and reserves the writer (getWriter). Throws
    // "Internal error: Has no writer" ("... no reader" for a reading drive)
    // when the writer is not this thread's after all (getWriter leaves a
    // writer that is busy otherwise as it is).
    int take(bool preferLoaded = true, JobWriters* job = nullptr);
    // The writer taken; -1 before.
    int writer() const { return index; }

private:
    EngineContext engine;
    ClientChannel& client;
    WriterQueues& queues;
    int jobNumber;
    int index = -1;
};

// With the writer held: tells the client which writer is reserved and waits
// until a usable medium is in it, at most waitForCD minutes. Throws
// "reservation cancelled" or "reservation timeout" (the tray is closed
// first). With the job's burnOffline option the command is answered at once
// with "OK burning offline" and nothing more is sent. A cdOnly job refuses
// a DVD (MediumInspection::cdOnly).
void waitForMedium(const EngineContext& engine, ClientChannel& client, bool cdOnly = false);

// The lines of the reservation message file, with the writer's number, the
// minutes and the medium filled in.
void sendReservationMessage(const Config& settings, ClientChannel& client, int writerIndex);

// After a job: empties the writer's image file when sessions are not kept
// and images are written as files.
void releaseImageFile(const Config& settings, int writerIndex);

// A positive number from the environment variable, else the fallback: how
// tests shorten the engine's long waits.
int positiveFromEnvironment(const char* name, int fallback);

// The seconds between two looks at the drive while a reservation lasts, and
// how long a reservation minute is. Real drives need the real figures;
// tests shorten them through DORizuverReservationTick and
// DORizuverReservationMinute.
int reservationTickSeconds();
int reservationMinuteSeconds();
