#pragma once

// Checks a system account's user name and password through Linux-PAM
// (service "dorizuver"). Transactions are serialised by one process-wide lock.
class VAR4UZIradeva {
public:
    // Returns when PAM accepts the pair; throws "Cannot initialize PAM
    // subsystem !" or "Could not authenticate with PAM" otherwise.
    static void check(const char* user, const char* password);
    // The refusal of a pair PAM does not accept.
    static constexpr const char* refused = "Could not authenticate with PAM";
};
