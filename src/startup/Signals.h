#pragma once

// The six signals the server handles. The handlers themselves only pass the
// signal on through a pipe; a thread of its own logs, reopens the log and
// ends the process, so no handler ever waits for the log lock.
void installSignalHandlers(int mainThreadId);
