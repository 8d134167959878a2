#pragma once

#include <cstdio>
#include <memory>

// Owns one stdio stream and closes it once.
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;
