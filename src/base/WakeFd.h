#pragma once

#include "base/UniqueFd.h"

// A descriptor one thread makes readable to end another thread's poll on
// it (beside the descriptors that thread really waits for). It stays
// readable until clear(); notify() never blocks.
class WakeFd {
public:
    WakeFd();
    int fd() const { return wake.get(); }
    void notify();
    void clear();

private:
    UniqueFd wake;
};
