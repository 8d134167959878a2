#pragma once

// Builds the writer queues and the spool store for the configuration in
// effect; called at start-up and after every reload.
void initScheduling();
