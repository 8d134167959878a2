/*
 * Parses numbers out of text with std::from_chars, which ignores the locale, skips no blanks and
 * reports overflow as an error. parseLeadingWhole does the work for whole numbers, and the other
 * whole-number parsers build on it. Results are written only after all checks have passed, so a
 * caller's old values survive bad input.
 */
#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>

bool parseLeadingWhole(std::string_view text, int64_t low, int64_t high, int64_t& out, std::string_view* rest)
{
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc() || end == text.data() || value < low || value > high)
        return false;
    out = value;
    // text is the function's own copy of the view, so rest may point to the very variable passed
    // as text, as parseTrackMegabytes does.
    if (rest)
        *rest = text.substr(static_cast<size_t>(end - text.data()));
    return true;
}

bool parseWhole(std::string_view text, int64_t low, int64_t high, int64_t& out)
{
    std::string_view rest;
    // A local takes the number first: for "12x" parseLeadingWhole succeeds with 12, and out must
    // stay as it was.
    int64_t value = 0;
    if (!parseLeadingWhole(text, low, high, value, &rest) || !rest.empty())
        return false;
    out = value;
    return true;
}

bool parseFraction(std::string_view text, double low, double high, double& out)
{
    // Digits, at most one point, more digits: no exponent, sign, inf or nan.
    size_t digits = 0, points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && points == 0)
            ++points;
        else
            return false;
    }
    if (digits == 0 || digits > 30)
        return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parseHintNumber(const std::string& line, const char* prefix, long& out)
{
    size_t n = std::strlen(prefix);
    // The prefix must bring its own trailing blank, since parseWhole accepts none before the
    // digits.
    if (line.compare(0, n, prefix) != 0)
        return false;
    int64_t value = 0;
    if (!parseWhole(std::string_view(line).substr(n), 0, int64_t(1) << 40, value))
        return false;
    out = static_cast<long>(value);
    return true;
}

// "Track 01:   45 of 650 MB" gives done 45 and total 650. The track number is checked but dropped,
// and text after the total is ignored. done may be larger than total.
bool parseTrackMegabytes(const std::string& hint, int64_t& done, int64_t& total)
{
    std::string_view rest(hint);
    int64_t track = 0, d = 0, t = 0;
    if (rest.substr(0, 6) != "Track ")
        return false;
    rest.remove_prefix(6);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    const int64_t most = int64_t(1) << 30;
    if (!parseLeadingWhole(rest, 0, 999, track, &rest) || rest.substr(0, 1) != ":")
        return false;
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (!parseLeadingWhole(rest, 0, most, d, &rest) || rest.substr(0, 4) != " of ")
        return false;
    rest.remove_prefix(4);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (!parseLeadingWhole(rest, 0, most, t, &rest))
        return false;
    done = d;
    total = t;
    return true;
}
