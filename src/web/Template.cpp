/*
 * Fills page templates and picks the language variant of a file to load. chooseLocalized only
 * tests which candidate exists; the two loaders then read the chosen path through the shared
 * FileBytesCache::pages() and differ in whether a failed read throws.
 */
#include "web/Template.h"

#include <cstdio>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/TextFileCache.h"

int Template::replace(std::string_view marker, std::string_view text)
{
    // find matches an empty marker at every position, so the loop below would not end.
    if (marker.empty())
        return 0;
    int n = 0;
    size_t at = page.find(marker);
    while (at != std::string::npos) {
        page.replace(at, marker.size(), text);
        ++n;
        // With page "a@X@b@X@", marker "@X@" and text "1", the hits are at 1 and 3 and the result
        // is "a1b1".
        at = page.find(marker, at + text.size());
    }
    if (n > 0 && Log::process().debugActive("HTTPServer::replace"))
        Log::process().debug("HTTPServer::replace", "%.*s %d", static_cast<int>(marker.size()), marker.data(),
                             static_cast<int>(page.size()));
    return n;
}

namespace {
// The localized file that exists, or the plain path.
String chooseLocalized(const AcceptLanguage& languages, const String& path)
{
    // Only a dot in the file name starts an extension; web directories with
    // dotted names must not be split.
    int slash = path.lastIndexOf("/");
    int dot = path.lastIndexOf(".");
    if (dot <= slash)
        dot = path.length();
    String base = path.substring(0, dot);
    String extension = path.substring(dot);
    for (int i = 0; i < languages.count; ++i) {
        // name_de_DE first, then name_de for the same browser language.
        String language = String(base).append("_").append(languages.entries[i].language);
        String withCountry = String(language).append("_").append(languages.entries[i].country).append(extension);
        if (languages.hasCountry(i) && pathExists(withCountry))
            return withCountry;
        // append changes language itself, so withCountry had to be built from a copy before this.
        if (pathExists(language.append(extension)))
            return language;
        // An "en" entry, with or without a country, ends the search here: for "en, de" with
        // index.html and index_de.html the result is index.html.
        if (String(languages.entries[i].language).equals("en") && pathExists(path))
            return path;
    }
    return path;
}
}  // namespace

std::string loadLocalized(const AcceptLanguage& languages, const String& path)
{
    String chosen = chooseLocalized(languages, path);
    std::string text;
    if (!FileBytesCache::pages().read(chosen, text))
        throw Exception(String("Cannot open ").append(chosen));
    return text;
}

std::string loadLocalizedOptional(const AcceptLanguage& languages, const String& path)
{
    std::string text;
    FileBytesCache::pages().read(chooseLocalized(languages, path), text);
    return text;
}
