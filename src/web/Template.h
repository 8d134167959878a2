#pragma once

#include <string>

#include "base/String.h"
#include "web/HTTPRequest.h"

// A page being built from a template of the web directory. Markers are exact
// pieces of text; replacing one replaces every occurrence, and the search
// goes on after each inserted text, so a filler's output is never searched
// for the same marker again.
class Template {
public:
    Template() = default;
    explicit Template(std::string text) : page(std::move(text)) {}

    // Replaces every occurrence of marker by text; the number replaced.
    int replace(std::string_view marker, std::string_view text);
    int replace(std::string_view marker, const String& text) { return replace(marker, text.view()); }
    int replace(std::string_view marker, const std::string& text) { return replace(marker, std::string_view(text)); }
    int replace(std::string_view marker, const char* text) { return replace(marker, std::string_view(text)); }
    bool contains(std::string_view marker) const { return page.find(marker) != std::string::npos; }

    std::string page;
};

// The file in the browser's language: for each accepted language in order
// base_<ll>_<CC>.ext or base_<ll>.ext ("index_de_DE.html"); English without
// a country settles on the plain file when there is one. Without any
// candidate the plain file; "Cannot open " + path when that is missing too.
std::string loadLocalized(const AcceptLanguage& languages, const String& path);
// The same, but an empty text when no file exists (the optional parts).
std::string loadLocalizedOptional(const AcceptLanguage& languages, const String& path);
