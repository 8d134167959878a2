/*
 * Holds the process-wide Wiring, empty until installWiring replaces it as a whole.
 */
#include "base/Wiring.h"

namespace {
Wiring& installed()
{
    static Wiring parts;
    return parts;
}
}  // namespace

const Wiring& wiring() { return installed(); }

void installWiring(Wiring parts) { installed() = std::move(parts); }
