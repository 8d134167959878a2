#pragma once

#include <string>
#include <vector>

#include "base/String.h"
#include "web/HTTPRequest.h"

// One message catalogue of the web directory: "messages", "messages_de",
// "messages_de_AT". Lines of the form  key = value , read whole and searched
// as they are (no index): the catalogues are small and an administrator may
// edit them while the server runs. A value line ending in a backslash goes
// on with the next line; no other escapes exist.
class Catalogue {
public:
    explicit Catalogue(std::string bytes) : text(std::move(bytes)) {}
    // Reads the file; "Cannot open " + path when it cannot be read.
    static Catalogue load(const String& path);

    // The value of key, or false when no line defines it.
    bool lookup(std::string_view key, std::string& value) const;
    const std::string& bytes() const { return text; }

private:
    std::string text;
};

// The catalogues for a browser, best first: messages_<ll>_<CC> or
// messages_<ll> for every accepted language that has one (none after plain
// English), then the default "messages". Only existing files are loaded.
std::vector<Catalogue> chooseCatalogues(const String& httpDir, const AcceptLanguage& languages);

// The language of the first catalogue chooseCatalogues takes for a browser:
// the page's language; "en" when it reaches English or finds none.
String catalogueLanguage(const String& httpDir, const AcceptLanguage& languages);

// Replaces each "<i18n>key</i18n>" (at most 1000 of them) by the key's value
// from the first catalogue that has it, or by the key itself. A value that
// lands inside a tag (an attribute such as bgcolor) is escaped, so that a
// catalogue can set colours but never add attributes or scripts.
void translatePage(std::string& page, const std::vector<Catalogue>& catalogues);
void translatePage(const AcceptLanguage& languages, std::string& page);

// The language of the client program's message catalogue for this browser
// (Quillet/i18n/Messages_<ll>[_<CC>].properties), cached in `languages`;
// clientCountry is set as a side effect. Empty when there is none.
String clientLanguage(AcceptLanguage& languages);
