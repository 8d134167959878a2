#pragma once

// Builds the writer queues and the spool store for the configuration in
// effect; called at start-up and after every reload. Does nothing while the
// configuration has a fatal problem.
void initScheduling();

// A configuration change takes effect: at once when no client connection is
// open, else as soon as the last one ends (the reload is only marked
// pending). Takes the connection registry's lock; the configuration pages
// call it after a save.
void requestReload();

// The same for a caller that holds the connection registry's lock (the
// Wiring's requestReload: run by the last connection when a reload is
// pending, and by the configuration pages).
void reloadWhenIdle();
