#pragma once

#include "protocol/DVDplusRW.h"

// The object actually built for every client connection.
class ServerPro : public DVDplusRW {
public:
    using DVDplusRW::DVDplusRW;
};
