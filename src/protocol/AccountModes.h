#pragma once

// The program started under a name ending in "DIZididev" (change a password)
// or "VOVozururo" (add an account) works on the accounts file and ends.
bool isAccountModeName(const char* programName);
// Runs the account mode; returns the exit status.
int accountModeMain(int argc, char** argv);
