/*
 * Writes a PAM service file and its account list to a temporary directory, then points the server
 * instance at them.
 */
#include "PamMatrix.h"

PamMatrix::PamMatrix(ServerInstance& server, const std::string& passdb)
{
    const std::string module = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
    writeFile(dir.file("passdb"), passdb);
    writeFile(dir.file("dorizuver"), "auth required " + module + " passdb=" + dir.file("passdb") +
                                         "\naccount required " + module + " passdb=" + dir.file("passdb") + "\n");
    // These settings take effect when start() launches the server, so construct this before
    // calling it.
    server.configLine("PAM=on");
    server.setEnv("PAM_WRAPPER", "1");
    server.setEnv("PAM_WRAPPER_SERVICE_DIR", dir.path());
    server.setEnv("LD_PRELOAD", "libpam_wrapper.so");
}
