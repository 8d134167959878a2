/*
 * Checks how catalogues translate the marked texts of a page, how a browser's language list picks
 * catalogues and localized files, and how a template replaces its markers. The translation tests
 * build their catalogues from strings. The choice tests write small files into a temporary
 * directory and look at which names or contents come back. Language lists come from one helper
 * that feeds the words in order, because order and English both affect the result.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TempDir.h"
#include "config/Config.h"
#include "web/Catalogue.h"
#include "web/Template.h"

namespace {

// Adds the words one by one in the given order, as pieces of a header; some lists pass the comma
// as a word of its own.
AcceptLanguage languages(std::initializer_list<const char*> words)
{
    AcceptLanguage a;
    for (const char* w : words)
        a.add(w);
    return a;
}

// Works on a copy, because translatePage changes the page in place and the callers pass constants.
std::string translated(const std::string& page, const std::vector<Catalogue>& catalogues)
{
    std::string p = page;
    translatePage(p, catalogues);
    return p;
}

TEST(Catalogue, LineMatching)
{
    // A key must start its line, match whole and match in case, so "Time" skips the TimeOut line
    // and goes on to the next. Blanks around the equals sign are optional. A backslash at the line
    // end joins the next line with its leading blanks kept, while other backslashes stay, as in
    // the path.
    struct Case {
        const char* catalogue;
        const char* key;
        const char* expected;  // nullptr: not found
    } cases[] = {
        {"Date = Datum\n", "Date", "Datum"},
        {"Date=Datum\n", "Date", "Datum"},
        {" Date = Datum\n", "Date", nullptr},
        {"TimeOut = Zeitlimit\n", "Time", nullptr},
        {"TimeOut = Zeitlimit\nTime = Zeit\n", "Time", "Zeit"},
        {"date = klein\n", "Date", nullptr},
        {"# Date = comment\nDate = Datum", "Date", "Datum"},
        {"First = Erste Zeile \\\nzweite Zeile\n", "First", "Erste Zeile zweite Zeile"},
        {"Path = C:\\temp\\x\n", "Path", "C:\\temp\\x"},
        {"Two = a\\\n  b\n", "Two", "a  b"},
    };
    for (const Case& c : cases) {
        std::string value;
        bool found = Catalogue(c.catalogue).lookup(c.key, value);
        if (c.expected == nullptr) {
            EXPECT_FALSE(found) << c.catalogue;
        } else {
            EXPECT_TRUE(found) << c.catalogue;
            EXPECT_EQ(value, c.expected) << c.catalogue;
        }
    }
}

TEST(Catalogue, TranslationOrderAndFallbacks)
{
    // The first catalogue that has the key wins: Date comes from the first, Time only from the
    // second, and Size, found in neither, stays as its own name.
    std::vector<Catalogue> cats{Catalogue("Date = Datum\n"), Catalogue("Date = Date!\nTime = Time!\n")};
    EXPECT_EQ(translated("<p><i18n>Date</i18n> <i18n>Time</i18n> <i18n>Size</i18n></p>", cats),
              "<p>Datum Time! Size</p>");
    // No catalogue defines the colour: its name stays.
    EXPECT_EQ(translated("<td bgcolor=\"<i18n>colorTableGrid</i18n>\">", {}), "<td bgcolor=\"colorTableGrid\">");
    // A marker without its end stops the translation, the opening marker gone.
    EXPECT_EQ(translated("<i18n>Date</i18n> <i18n>Time", cats), "Datum Time");
    // A value carrying a marker is translated in a later round.
    std::vector<Catalogue> nested{Catalogue("A = <i18n>B</i18n>!\nB = b\n")};
    // A first becomes the marked B followed by "!", then B becomes b, which leaves "b!".
    EXPECT_EQ(translated("<i18n>A</i18n>", nested), "b!");
}

TEST(Catalogue, AtMostAThousandMarkedTexts)
{
    std::string page;
    for (int i = 0; i < 1001; ++i)
        page += "<i18n>x</i18n>";
    // The 1001st marked text stays whole, markers included, because the translation stops after
    // 1000.
    std::string out = translated(page, {Catalogue("x = y\n")});
    EXPECT_EQ(out, std::string(1000, 'y') + "<i18n>x</i18n>");
}

TEST(Catalogue, ValuesInsideTagsAreEscaped)
{
    std::vector<Catalogue> cats{Catalogue("colorTableGrid = red\" onmouseover=\"alert(1)\nHello = <b>Hallo</b>\n")};
    // The quotes in the colour would end the attribute early, so they become entities inside a
    // tag. Between tags the value keeps its markup, as the bold greeting shows.
    EXPECT_EQ(translated("<td bgcolor=\"<i18n>colorTableGrid</i18n>\"><i18n>Hello</i18n></td>", cats),
              "<td bgcolor=\"red&quot; onmouseover=&quot;alert(1)\"><b>Hallo</b></td>");
}

// A web directory with the named catalogues, set as httpDir. Each file holds one line whose key is
// the file's own name, so a chosen catalogue can be recognised by its content.
struct WebDir {
    TempDir dir{"dz-web"};
    explicit WebDir(std::initializer_list<const char*> files)
    {
        for (const char* f : files)
            writeFile(dir.file(f), std::string(f) + " = here\n");
        Config::loadForTest(String(dir.path().c_str()), String("httpDir=").append(dir.path().c_str()).append("\n"));
    }
    std::vector<std::string> chosen(const AcceptLanguage& a) const
    {
        std::vector<std::string> names;
        // Cuts the content at the first blank: "messages_de = here" gives messages_de.
        for (const Catalogue& c : chooseCatalogues(String(dir.path().c_str()), a))
            names.push_back(c.bytes().substr(0, c.bytes().find(' ')));
        return names;
    }
};

TEST(Catalogue, ChoiceFollowsTheBrowsersLanguages)
{
    WebDir web{"messages", "messages_de", "messages_en"};
    using V = std::vector<std::string>;
    // There is no messages_de_AT, so de-AT falls back to messages_de; the later de does not list
    // it twice. The plain messages file comes last.
    EXPECT_EQ(web.chosen(languages({"de-AT", ",", "de;q=0.8", ",", "en;q=0.5"})),
              (V{"messages_de", "messages_en", "messages"}));
    // Plain English ends the list even when German would follow.
    EXPECT_EQ(web.chosen(languages({"en", "de"})), (V{"messages_en", "messages"}));
    EXPECT_EQ(web.chosen(languages({})), (V{"messages"}));
}

TEST(Catalogue, ALanguageWithACountryFallsBackToTheLanguage)
{
    using V = std::vector<std::string>;
    {
        // What Chromium with a German locale sends.
        WebDir web{"messages", "messages_de"};
        EXPECT_EQ(web.chosen(languages({"de-DE"})), (V{"messages_de", "messages"}));
        EXPECT_EQ(web.chosen(languages({"de-DE", ",", "de;q=0.9"})), (V{"messages_de", "messages"}));
        // en-US counts as English and ends the list, so the German entry behind it is not reached.
        EXPECT_EQ(web.chosen(languages({"en-US", ",", "de;q=0.9"})), (V{"messages"}));
    }
    WebDir web{"messages", "messages_de", "messages_de_AT"};
    // The more specific file comes first, then the language, then the default.
    EXPECT_EQ(web.chosen(languages({"de-AT"})), (V{"messages_de_AT", "messages_de", "messages"}));
}

TEST(Catalogue, EnglishEndsTheListEvenWithoutItsFile)
{
    WebDir web{"messages", "messages_de"};
    using V = std::vector<std::string>;
    EXPECT_EQ(web.chosen(languages({"en", "de"})), (V{"messages"}));
}

TEST(Catalogue, ClientLanguageNeedsTheExactCatalogue)
{
    WebDir web{};
    ::mkdir(web.dir.file("Quillet").c_str(), 0755);
    ::mkdir(web.dir.file("Quillet/i18n").c_str(), 0755);
    // Empty files are enough here, since the test depends on their names only.
    writeFile(web.dir.file("Quillet/i18n/Messages_de.properties"), "");
    writeFile(web.dir.file("Quillet/i18n/Messages_fr_CA.properties"), "");
    AcceptLanguage swiss = languages({"de-CH"});
    // Unlike the choice of catalogues, de-CH does not fall back to the German file; only a
    // separate de entry selects it.
    EXPECT_EQ(clientLanguage(swiss), "");
    AcceptLanguage german = languages({"de-CH", "de;q=0.5"});
    EXPECT_EQ(clientLanguage(german), "de");
    // clientLanguage also stores the country in the list it is given, so the lists are named
    // variables that can be read afterwards.
    EXPECT_EQ(german.clientCountry, "");
    AcceptLanguage canadian = languages({"fr-CA"});
    EXPECT_EQ(clientLanguage(canadian), "fr");
    EXPECT_EQ(canadian.clientCountry, "CA");
}

TEST(Template, LoadLocalizedPicksTheBrowsersFile)
{
    // The dot in the directory name matters for "head", which has no extension: the language must
    // go at the end of the name, not before a dot further up the path.
    TempDir dir{"dz-web.dotted"};
    writeFile(dir.file("index.html"), "plain");
    writeFile(dir.file("index_de_DE.html"), "de_DE");
    writeFile(dir.file("page.html"), "plain");
    writeFile(dir.file("page_de.html"), "de");
    writeFile(dir.file("head"), "head");
    writeFile(dir.file("head_de"), "head de");
    String index(dir.file("index.html").c_str());
    String page(dir.file("page.html").c_str());
    EXPECT_EQ(loadLocalized(languages({"de-DE"}), index), "de_DE");
    EXPECT_EQ(loadLocalized(languages({"de-DE"}), page), "de");
    // English stops the search here too, although page_de.html exists and de is accepted.
    EXPECT_EQ(loadLocalized(languages({"en-GB", "de;q=0.5"}), page), "plain");
    EXPECT_EQ(loadLocalized(languages({"de-DE", "de;q=0.5"}), page), "de");
    EXPECT_EQ(loadLocalized(languages({"en", "de"}), page), "plain");
    EXPECT_EQ(loadLocalized(languages({"de"}), String(dir.file("head").c_str())), "head de");
    EXPECT_EQ(loadLocalizedOptional(languages({"de"}), String(dir.file("missing").c_str())), "");
    try {
        loadLocalized(languages({}), String(dir.file("missing.html").c_str()));
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open " + dir.file("missing.html"));
    }
}

TEST(Template, ReplaceNeverSearchesInsertedText)
{
    Template t("@A@ and @A@");
    // The inserted text contains the marker itself. The count of 2 shows that the search goes on
    // behind each insertion; searching it again would never end.
    EXPECT_EQ(t.replace("@A@", "x@A@"), 2);
    EXPECT_EQ(t.page, "x@A@ and x@A@");
}

}  // namespace
