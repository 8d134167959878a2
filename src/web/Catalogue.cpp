#include "web/Catalogue.h"

#include <cstdio>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/TextFileCache.h"
#include "config/Config.h"
#include "web/Html.h"

namespace {
// Also ends the work when a value contains its own marker, because inserted values are searched
// again.
constexpr int maxMarkedTexts = 1000;
constexpr std::string_view openMarker = "<i18n>";
constexpr std::string_view closeMarker = "</i18n>";

// True when pos lies between a '<' and its '>', i.e. inside a tag.
bool insideTag(const std::string& page, size_t pos)
{
    // Compares the nearest angle brackets before pos: if the last one opens, pos is inside a tag.
    // Just after the quote in <td bgcolor=" no closing bracket follows the opening one, so the
    // answer is true.
    size_t open = page.rfind('<', pos == 0 ? 0 : pos - 1);
    if (pos == 0 || open == std::string::npos)
        return false;
    size_t close = page.rfind('>', pos - 1);
    return close == std::string::npos || close < open;
}

String languageName(const AcceptLanguage& languages, int i)
{
    String name(languages.entries[i].language);
    if (languages.hasCountry(i))
        name.append("_").append(languages.entries[i].country);
    return name;
}
}  // namespace

Catalogue Catalogue::load(const String& path)
{
    std::string bytes;
    if (!FileBytesCache::pages().read(path, bytes))
        throw Exception(String("Cannot open ").append(path));
    return Catalogue(std::move(bytes));
}

bool Catalogue::lookup(std::string_view key, std::string& value) const
{
    // Tries the key at the start of each physical line; the first line that defines it wins.
    const size_t n = text.size();
    size_t line = 0;
    while (line < n) {
        size_t i = line;
        if (text.compare(i, key.size(), key) == 0 && i + key.size() <= n) {
            i += key.size();
            while (i < n && text[i] == ' ')
                ++i;
            // Requiring the equals sign after optional blanks keeps a key from matching a longer
            // one: colorTable does not match a line for colorTableGrid.
            if (i < n && text[i] == '=') {
                ++i;
                while (i < n && text[i] == ' ')
                    ++i;
                value.clear();
                while (i < n && text[i] != '\n') {
                    // Backslash and line feed are both dropped, so the next line joins on
                    // directly, with its leading blanks kept.
                    if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\n') {
                        i += 2;
                        continue;
                    }
                    value.push_back(text[i++]);
                }
                return true;
            }
        }
        size_t lf = text.find('\n', line);
        if (lf == std::string::npos)
            break;
        line = lf + 1;
    }
    return false;
}

std::vector<Catalogue> chooseCatalogues(const String& httpDir, const AcceptLanguage& languages)
{
    std::vector<Catalogue> chosen;
    std::vector<String> loaded;
    for (int i = 0; i < languages.count; ++i) {
        // "de-DE" is served by messages_de_DE where there is one, and by
        // messages_de in any case.
        for (const String& language : {languageName(languages, i), String(languages.entries[i].language)}) {
            String name = String("messages_").append(language);
            bool seen = false;
            for (const String& l : loaded)
                seen = seen || l.equals(name);
            String path = joinPath(httpDir, name.c_str());
            if (!seen && pathExists(path)) {
                chosen.push_back(Catalogue::load(path));
                loaded.push_back(name);
            }
        }
        // The plain catalogue is English: nothing after it is wanted.
        if (String(languages.entries[i].language).equals("en"))
            break;
    }
    String path = joinPath(httpDir, "messages");
    if (pathExists(path))
        chosen.push_back(Catalogue::load(path));
    return chosen;
}

String catalogueLanguage(const String& httpDir, const AcceptLanguage& languages)
{
    for (int i = 0; i < languages.count; ++i) {
        String language(languages.entries[i].language);
        if (language.equals("en"))
            break;
        for (const String& name : {languageName(languages, i), language})
            if (pathExists(joinPath(httpDir, String("messages_").append(name).c_str())))
                return language;
    }
    return String("en");
}

void translatePage(std::string& page, const std::vector<Catalogue>& catalogues)
{
    std::string value;
    size_t from = 0;
    for (int done = 0; done < maxMarkedTexts; ++done) {
        size_t start = page.find(openMarker, from);
        if (start == std::string::npos)
            return;
        // The opening marker goes first, so start is now the first byte of the key. If no closing
        // marker follows, the page keeps the text without its opening marker.
        page.erase(start, openMarker.size());
        size_t end = page.find(closeMarker, start);
        if (end == std::string::npos)
            return;
        page.erase(end, closeMarker.size());
        // This view points into the page and dies with the replace below; the break after it keeps
        // the key from being used again.
        std::string_view key(page.data() + start, end - start);
        for (const Catalogue& c : catalogues) {
            if (c.lookup(key, value)) {
                if (insideTag(page, start)) {
                    String escaped;
                    Html::appendEscaped(escaped, value.data(), static_cast<int>(value.size()));
                    value = escaped.str();
                }
                page.replace(start, end - start, value);
                break;
            }
        }
        // Deleting a marker can join the text around it into a new one; the
        // search goes on a little before the place just handled for that.
        from = start >= openMarker.size() ? start - (openMarker.size() - 1) : 0;
    }
}

void translatePage(const AcceptLanguage& languages, std::string& page)
{
    const String& httpDir = config().active().httpDir;
    translatePage(page, chooseCatalogues(httpDir, languages));
}

String clientLanguage(AcceptLanguage& languages)
{
    if (!languages.clientLanguage.isEmpty())
        return languages.clientLanguage;
    const String& httpDir = config().active().httpDir;
    for (int i = 0; i < languages.count; ++i) {
        String name("Quillet/i18n/Messages_");
        name.append(languageName(languages, i)).append(".properties");
        if (pathExists(joinPath(httpDir, name.c_str()))) {
            languages.clientLanguage = languages.entries[i].language;
            if (languages.hasCountry(i))
                languages.clientCountry = languages.entries[i].country;
            break;
        }
    }
    return languages.clientLanguage;
}
