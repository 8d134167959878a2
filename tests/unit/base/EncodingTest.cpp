#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Encoding.h"

namespace {

std::string decoded(const std::string& word, int version, bool utf8 = false)
{
    char buffer[2048] = {};
    std::strncpy(buffer, word.c_str(), sizeof buffer - 1);
    decodeArgument(buffer, version, utf8);
    return buffer;
}

struct DecodeCase {
    const char* input;
    int version;
    bool utf8;
    const char* expected;
};

TEST(DecodeArgument, Table)
{
    const DecodeCase cases[] = {
        // percent form (protocol 4 and later)
        {"a%20b", 4, false, "a b"},
        {"plain", 4, false, "plain"},
        {"%41%42", 4, false, "AB"},
        {"%2f%2F", 4, false, "//"},
        {"100%25", 4, false, "100%"},
        {"%u0041", 4, false, "A"},
        {"%e9", 4, false, "\xe9"},            // Latin-1 byte without UTF-8
        {"%e9", 4, true, "\xc3\xa9"},         // two UTF-8 bytes
        {"%u20AC", 4, true, "\xe2\x82\xac"},  // euro sign, three bytes
        {"%u20AC", 4, false, "_"},            // above 255 without UTF-8
        {"%u00e9", 4, false, "\xe9"},
        {"%zz", 4, false, "_z"},       // bad digits: "%" and one character consumed
        {"%00x", 4, false, "_0x"},     // code point 0 is never produced
        {"%u00zz", 4, false, "_0zz"},  // "%u" and one character consumed
        {"%u0000", 4, false, "_000"},
        {"ab%", 4, false, "ab"},  // "%" at the end stops
        {"ab%u", 4, false, "ab"},
        {"%4", 4, false, "_"},
        {"%u12", 4, false, "_2"},
        {"a\\_b", 4, false, "a\\_b"},  // backslashes mean nothing here
        // backslash form (protocol 3 and earlier)
        {"a\\_b", 1, false, "a b"},
        {"a\\\\b", 3, false, "a\\b"},
        {"\\x\\y", 1, false, "xy"},
        {"end\\", 1, false, "end"},
        {"a%20b", 3, false, "a%20b"},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(decoded(c.input, c.version, c.utf8), c.expected)
            << "input " << c.input << " protocol " << c.version << " utf8 " << c.utf8;
}

TEST(EncodeName, Table)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain.txt", "plain.txt"},
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"tab\there", "tab%09here"},
        {"\xc3\xa9t\xc3\xa9", "%E9t%E9"},  // UTF-8 two-byte sequences
        {"\xe2\x82\xac", "%u20AC"},        // three-byte sequence
        {"\xe9", "%E9"},                   // lone Latin-1 byte stands for itself
        {"\xc3", "%C3"},                   // truncated sequence
        {"\xe0\x80\x80", "%E0%80%80"},     // overlong form is not valid UTF-8
        {"~!", "~!"},
        {"\x7f", "%7F"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(encodeName(input).str(), expected) << "input " << input;
}

TEST(EncodeName, DecodesBackWithUtf8)
{
    for (const char* name : {"a b%c", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "x\x01y"})
        EXPECT_EQ(decoded(encodeName(name).str(), 4, true), name);
}

}  // namespace
