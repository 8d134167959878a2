#pragma once

#include "protocol/Server.h"

// The DVD-capable connection: DVD feature lines and DVD operations.
class DVDplusRW : public Server {
public:
    using Server::Server;
};
