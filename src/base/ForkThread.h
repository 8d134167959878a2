#pragma once

#include <sys/types.h>

// Forks on one thread that lives as long as the process. A child asks the
// kernel for a signal when its parent goes (PR_SET_PDEATHSIG), and the kernel
// sends it when the thread that forked ends, not the process: children forked
// by a connection's thread would die with that thread. Forked here, they die
// only with the server.
//
// childSide runs in the child (with arg) and must not return: it may use only
// async-signal-safe calls, and it sees the caller's memory as it was at the
// fork (the caller waits meanwhile, so its stack is intact). Returns the
// child's pid, or -1 with errno set when fork failed.
pid_t forkFromLongLivedThread(void (*childSide)(void*), void* arg);
