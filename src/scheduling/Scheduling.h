#pragma once

// Builds the writer queues and the spool store for the configuration in
// effect; called at start-up and after every reload. Does nothing while the
// configuration has a fatal problem.
void initScheduling();

// A configuration change takes effect: at once when no client connection is
// open, else as soon as the last one ends (the reload is only marked
// pending). The configuration pages call it after a save, and the last
// connection when a reload is pending (the Wiring's requestReload). Reloads
// run one at a time; while one runs, new clients are refused.
void requestReload();
