// The client's name encoding, checked against the server's own decoder and
// encoder: what orvanta sends arrives as the name it meant.

#include <gtest/gtest.h>

#include <string>

#include "NameEncoding.h"
#include "base/Encoding.h"

namespace {

// Decoding works in place, so it runs on a copy of the argument. The result is read up to its
// first NUL because it can be shorter than what was sent: "%20" shrinks from three bytes to one,
// "%u20AC" from six to three.
std::string serverDecodes(const std::string& argument, bool utf8)
{
    std::string word = argument;
    decodeArgument(word.data(), 5, utf8);
    return std::string(word.c_str());
}

TEST(NameEncoding, TheServerDecodesWhatTheClientMeant)
{
    // Codes up to FF travel as %XX, higher ones as %uXXXX. The euro sign has no place in Latin-1
    // and is stored there as "_". The raw byte FF is sent as %FF, which the server in UTF-8 mode
    // stores as the two bytes C3 BF.
    struct Case {
        std::string name;
        std::string sent;
        std::string storedLatin1;  // useUTF8 off
        std::string storedUtf8;    // useUTF8 on
    } cases[] = {
        {"/plain/name.txt", "/plain/name.txt", "/plain/name.txt", "/plain/name.txt"},
        {"/a b%c", "/a%20b%25c", "/a b%c", "/a b%c"},
        {"/tab\there", "/tab%09here", "/tab\there", "/tab\there"},
        {"/gr\xC3\xBC\xC3\x9F"
         "e",
         "/gr%FC%DFe",
         "/gr\xFC\xDF"
         "e",
         "/gr\xC3\xBC\xC3\x9F"
         "e"},
        {"/\xE2\x82\xAC", "/%u20AC", "/_", "/\xE2\x82\xAC"},
        // A byte that is no UTF-8 stands for itself.
        {"/raw\xFF", "/raw%FF", "/raw\xFF", "/raw\xC3\xBF"},
    };
    for (const Case& c : cases) {
        std::string sent = encodeName(c.name);
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(sent.find_first_of(" \t\n\r"), std::string::npos) << c.name;
        EXPECT_EQ(serverDecodes(sent, false), c.storedLatin1) << c.name;
        EXPECT_EQ(serverDecodes(sent, true), c.storedUtf8) << c.name;
    }
}

TEST(NameEncoding, NamesFromTheServerAreDecoded)
{
    for (const char* name : {"holiday", "a b", "100%",
                             "gr\xC3\xBC\xC3\x9F"
                             "e",
                             "\xE2\x82\xAC uro"}) {
        // This is the server's encoder, called with a char pointer and returning a String, hence
        // str().
        std::string fromServer = ::encodeName(name).str();
        EXPECT_EQ(decodeName(fromServer), name) << fromServer;
    }
    // A % without two hex digits after it is no code and stays as it stands.
    EXPECT_EQ(decodeName("50%"), "50%");
    EXPECT_EQ(decodeName("%zz"), "%zz");
}

}  // namespace
