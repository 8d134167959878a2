#pragma once

#include "protocol/Server.h"

// The DVD-capable connection: DVD feature lines and DVD operations.
class DVDplusRW : public Server {
public:
    using Server::Server;

    // The plain feature lines, then what the writers and the disc rules
    // offer: the DVD kinds that can be written, managedAccounts,
    // saveImageAs and writeProtection.
    void reportFeatures() override;
};
