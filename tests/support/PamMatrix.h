#pragma once

#include <string>

#include "ServerInstance.h"
#include "TempDir.h"

// System accounts for a server instance without touching the system's: the
// PAM service "dorizuver" of pam_wrapper's pam_matrix module with the
// accounts of passdb (lines "user:password:dorizuver"), and the instance
// set to check logins through it (PAM=on, pam_wrapper preloaded).
// pam_wrapper does not run under the sanitizers (tests skip there).
class PamMatrix {
public:
    PamMatrix(ServerInstance& server, const std::string& passdb);

private:
    TempDir dir{"dz-pam"};
};
