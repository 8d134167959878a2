#pragma once

// The signals the server handles. A thread of its own logs, reopens the log
// and ends the process: SIGHUP, SIGINT and SIGTERM stay blocked in every
// thread and it reads them from a descriptor; the handlers of the faults
// only pass the signal on through a pipe, so no handler ever waits for the
// log lock.
void installSignalHandlers(int mainThreadId);

// SIGHUP, SIGINT and SIGTERM wait from here on (the start-up's reload may
// run a while, and their default is to end the process without a word).
// Called first thing, before any thread starts, so that every thread keeps
// them blocked; installSignalHandlers takes what came meanwhile.
void holdSignalsUntilHandled();
