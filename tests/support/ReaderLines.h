#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/LineReader.h"

// The lines the server's LineReader makes of raw tool output: the bytes go
// through a pipe (closed afterwards) and every line is collected.
inline std::vector<std::string> readerLinesOf(const std::string& bytes)
{
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    std::thread writer([&] {
        const char* d = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(p[1], d, left);
            if (n <= 0)
                break;
            d += n;
            left -= static_cast<size_t>(n);
        }
        ::close(p[1]);
    });
    LineReader reader(p[0]);
    std::vector<std::string> lines;
    while (const char* line = reader.readLine(0))
        lines.emplace_back(line);
    writer.join();
    ::close(p[0]);
    return lines;
}
