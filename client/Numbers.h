#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Numbers in the server's lines, read defensively: a server that sends
// garbage, huge or negative values, or "inf" gets no say over what this
// client computes with them.

// A whole decimal number (an optional '-' and digits, nothing after them)
// from low to high; false otherwise, leaving out untouched.
bool parseWhole(std::string_view text, int64_t low, int64_t high, int64_t& out);
// The leading whole number of text (up to the first character that is no
// digit), from low to high; rest is what follows it.
bool parseLeadingWhole(std::string_view text, int64_t low, int64_t high, int64_t& out,
                       std::string_view* rest = nullptr);
// A decimal fraction ("37", "37.5") from low to high; false for anything
// else, "inf" and "nan" among them.
bool parseFraction(std::string_view text, double low, double high, double& out);
// line = prefix + a whole number from 0 to 2^40: the number into out.
bool parseHintNumber(const std::string& line, const char* prefix, long& out);
// "Track NN: DONE of TOTAL" (megabytes, as cdrecord counts them): the two
// numbers, each from 0 to 2^30.
bool parseTrackMegabytes(const std::string& hint, int64_t& done, int64_t& total);
