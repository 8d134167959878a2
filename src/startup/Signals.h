#pragma once

// The six signals the server handles. The handlers themselves only pass the
// signal on through a pipe; a thread of its own logs, reopens the log and
// ends the process, so no handler ever waits for the log lock.
void installSignalHandlers(int mainThreadId);

// Until installSignalHandlers: SIGHUP and SIGTERM wait (the start-up's
// reload may run a while, and their default is to end the process without a
// word). Called first thing; threads started meanwhile keep them blocked, so
// the main thread takes them once the handlers are there.
void holdSignalsUntilHandled();
