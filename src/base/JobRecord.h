#pragma once

#include <cstdint>
#include <ctime>

#include "base/String.h"

// The facts of one finished disc job (written or failed), as the burning
// engine knows them when the job ends; the records turn them into the
// sessions line, the CDinfos line, the history entry and the error mail.
// Plain data, so that the engine can fill it without knowing the records.
struct JobRecord {
    // --- the connection ---------------------------------------------------
    String userName{"unknown"};        // account or derived user name
    String clientUserName{"unknown"};  // the name the client gave (user command)
    String peerName{"unknown"};        // the client's address
    time_t connectionStart = 0;        // when the connection began
    time_t sessionTime = 0;            // last newSession/openSession; 0 until then
    time_t jobStartTime = 0;           // stored by burnSession; 0 until then

    // --- the writer -------------------------------------------------------
    int writer = -1;             // index of the writer the job held; -1: none
    time_t writerStartTime = 0;  // when the writer began this job

    // --- the medium, as the writer's medium information last read it -------
    int64_t blocksTotal = 0;
    int64_t blocksCurrent = 0;
    int64_t blocksRemaining = 0;
    int sectorSize = 2048;
    int manufacturerIndex = -1;
    bool erasable = false;
    int speed = 0;

    // --- the outcome --------------------------------------------------------
    String kind{"?"};       // "S", "A", "I", "?", with "D" appended for a DVD; "C" for a copy
    String result;          // "OK", or the error message
    time_t recordedAt = 0;  // 0: now
};
