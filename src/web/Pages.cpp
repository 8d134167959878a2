/*
 * Fills the markers of a page template with configuration values, status tables, localized
 * fragments and translated text. The fillers work in place on the Template of the PageContext they
 * are handed, so the order of replacements matters: text put in early can carry markers that a
 * later step fills. common does the shared work, and translates only after its fragments and boxes
 * are in, because these bring i18n elements of their own. The status and configuration tables
 * arrive as finished HTML from StatusPage and ConfigPages.
 */
#include <cstdio>
#include <ctime>

#include "base/Exception.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/StringBuffer.h"
#include "config/Config.h"
#include "scheduling/Scheduling.h"
#include "web/Catalogue.h"
#include "web/ConfigPages.h"
#include "web/Html.h"
#include "web/PageContext.h"
#include "web/StatusPage.h"

namespace {
// statusJson has the same product name and version as literals of its own, so a change here has to
// be made there too.
const char* const product = "DORizuver";
const char* const version = "2.6.6";
const char* const author = "The Orvanta project";
// The product has no web site of its own; the About page of the server is
// the one place that describes it.
const char* const authorHome = "/about.html";
const char* const projectHome = "/about.html";

// Joins a directory for "@X@/" markers without a doubled slash.
void replaceDirectory(Template& page, const char* marker, const String& dir)
{
    String escaped = Html::escape(dir);
    std::string withSlash = std::string(marker) + "/";
    // The longer marker goes first, as the bare one is part of it. With the directory "/srv/web/"
    // the text "@HTTPDIR@/x" becomes "/srv/web/x".
    if (dir.endsWith("/"))
        page.replace(withSlash, escaped);
    page.replace(marker, escaped);
}

String localTime(const char* format)
{
    char text[32];
    time_t now = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&now, &tm);
    std::strftime(text, sizeof text, format, &tm);
    return String(text);
}

String locales(const AcceptLanguage& languages)
{
    String out;
    for (int i = 0; i < languages.count; ++i) {
        if (i > 0)
            out.append(", ");
        out.append(languages.entries[i].language);
        if (languages.hasCountry(i))
            out.append("_").append(languages.entries[i].country);
    }
    return out;
}

// "@key@" becomes the editor value of the configuration item key.
void fillConfigValues(Template& t)
{
    std::string& page = t.page;
    size_t from = 0;
    for (;;) {
        size_t a = page.find('@', from);
        if (a == std::string::npos)
            return;
        size_t b = page.find('@', a + 1);
        if (b == std::string::npos)
            return;
        // More than 22 characters between two @ signs are taken for plain text. The second @ may
        // open a real marker, so the search goes on at b and not behind it.
        if (b - a > 23) {
            from = b;
            continue;
        }
        std::string name = page.substr(a + 1, b - a - 1);
        Config& c = config();
        // An unknown name stays in the page, and its closing @ is tried as the start of the next
        // marker.
        if (name.empty() || c.lookup(name.c_str()) < 0) {
            Log::process().debug("HTTPServer::serve", "replace error: %s does not exist", name.c_str());
            from = b;
            continue;
        }
        // The configuration password is never written into a page.
        String value =
            compareKeys(name.c_str(), "password") == 0 ? String() : Html::escape(c.getEditorText(name.c_str()));
        std::string marker = "@" + name + "@";
        t.replace(marker, value);
        // Goes on behind the value just put in, so that an @ inside it does not open a marker.
        from = a + static_cast<size_t>(value.length());
    }
}

// "<!-- key -->" of a Boolean item becomes its check box (with a hidden
// field, so that an unticked box arrives as "off").
void fillCheckBoxes(Template& t)
{
    std::string& page = t.page;
    size_t from = 0;
    for (;;) {
        size_t a = page.find("<!-- ", from);
        if (a == std::string::npos)
            return;
        size_t b = page.find(" -->", a + 5);
        if (b == std::string::npos)
            return;
        // A comment of up to 29 characters is taken for an item name without a lookup; a longer
        // one stays, and the search goes on inside it.
        if (b - (a + 5) > 29) {
            from = a + 5;
            continue;
        }
        std::string name = page.substr(a + 5, b - a - 5);
        bool checked;
        // This box shows mkisofsWithUTF8 directly; the others ask the editor for their value.
        if (compareKeys(name.c_str(), "useUTF8") == 0) {
            checked = config().mkisofsWithUTF8;
            logWrite(logTracing, String("mkisofsWithUTF8=").append(checked ? "true" : "false"));
        } else {
            checked = config().getEditorBoolean(name.c_str());
        }
        // A ticked box sends both fields, "off" and then "on", in the order they stand here.
        String box("<input type=\"hidden\" name=\"");
        box.append(name.c_str()).append("\" value=\"off\"><input type=\"checkbox\" name=\"").append(name.c_str());
        box.append("\" id=\"")
            .append(name.c_str())
            .append("\" value=\"on\"")
            .append(checked ? " checked=\"checked\"" : "");
        box.append("> <label for=\"").append(name.c_str()).append("\">").append(name.c_str()).append("</label>");
        page.replace(a, b + 4 - a, box.view());
        from = a + static_cast<size_t>(box.length());
    }
}

// Each speed selector of the writers table is named for screen readers by
// its drive and medium kind.
void labelSpeedSelectors(Template& t)
{
    static const char* const kinds[] = {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
    // Takes no lock itself: configPage holds writerTableLock around the call.
    const Config& c = config();
    for (int i = 0; i < c.writerCount; ++i) {
        for (const char* kind : kinds) {
            // The closing quote is part of the searched text, so that "CD" does not match the
            // selector of "CD-R" or "CD-RW".
            std::string select = "<select name=\"" + std::string(c.writers[i].deviceKey.c_str()) + "." + kind + "\"";
            String label = String(" aria-label=\"")
                               .append(i + 1)
                               .append(" ")
                               .append(Html::escape(c.writers[i].displayName))
                               .append(": ")
                               .append(kind)
                               .append("\"");
            t.replace(select, select + label.c_str());
        }
    }
}

// The support page reached by a GET is no answer to a form.
void fillSupportMessage(PageContext& context)
{
    context.page.replace(
        "<!-- supportMessage -->",
        context.supportError
            ? "<p class=\"saveError\"><b><i18n>Nothing was changed: the password was not accepted.</i18n></b></p>"
            : "<p><i18n>The support form is on the configuration pages:</i18n> "
              "<a href=\"/config/support.html\"><i18n>Support</i18n></a></p>");
}

// Builds up to two boxes: the reason why a posted form was not saved, and the current
// configuration problem. A level of 0 or less or an empty message gives no problem box, 1 to 99 a
// yellow warning, 100 or more a red error. The result can be empty, and common then adds no box.
String messageBox(const PageContext& context)
{
    Config& c = config();
    int level = c.getProblemLevel();
    String message = c.getProblemMessage();
    String box;
    if (!context.formError.isEmpty())
        box.append("<p class=\"saveError\" role=\"alert\"><b>")
            .append(Html::escape(context.formError))
            .append("</b></p>\n");
    if (level <= 0 || message.isEmpty())
        return box;
    bool fatal = level > 99;
    box.append("<table bgcolor=");
    box.append(fatal ? "\"#FF8080\"" : "\"#FFFF80\"").append(" cellspacing=5 width=\"100%\">\n");
    box.append("<tr><td><b>Server Configuration ").append(fatal ? "Error" : "Warning").append("</b></td></tr>\n");
    box.append("<tr><td>").append(Html::escape(message));
    if (!context.uri.startsWith("/config/error")) {
        String help = c.getProblemHelp();
        if (!help.startsWith("/") && !help.startsWith("http://"))
            help = "/config/error/help.html";
        box.append("&nbsp;&nbsp;<a href=\"").append(Html::escape(help)).append("\"><i18n>Solve</i18n>...</a>");
    }
    box.append("</td></tr>\n</table>\n<br>\n");
    return box;
}
}  // namespace

namespace Pages {

void about(PageContext& context) { context.page.page = aboutPage().str(); }

void status(PageContext& context)
{
    // Opening the status page while the configuration is fatal also asks for a reload.
    if (config().isFatal())
        requestReload();
    Template& t = context.page;
    t.replace("@STATUSNO@", String().append(nextStatusNo()));
    // How often the page's script asks /status.json: the refresh interval
    // asked for, else every 5 seconds.
    t.replace("@INTERVAL@", String().append(context.interval > 0 ? context.interval : 5));
    // Gathered once, so that the tables below are built from the same set of facts.
    StatusFacts facts = gatherStatus();
    t.replace("<!-- CDROMs -->", StatusPage::cdroms(facts));
    t.replace("<!-- connects -->", StatusPage::connects(facts));
    t.replace("<!-- sessions -->", StatusPage::sessions(facts));
    t.replace("<!-- statistics -->", StatusPage::statistics(facts));
    t.replace("<!-- store -->", StatusPage::store(facts));
    t.replace("<!-- writers -->", StatusPage::writers(facts));
    t.replace("<!-- projects -->", StatusPage::openSessions(facts));
    t.replace("<!-- offlineJobs -->", StatusPage::offlineJobs(facts));
    t.replace("<!-- waitingJobs -->", StatusPage::waitingJobs(facts));
}

void configText(PageContext& context) { context.page.replace("<!-- config -->", ConfigPages::settingsHtml(config())); }

void configPage(PageContext& context)
{
    Template& t = context.page;
    Config& c = config();
    const String& httpDir = c.active().httpDir;
    String help = c.getProblemHelp();
    if (!help.isEmpty()) {
        std::string text = help.str();
        Template h(text);
        if (help.startsWith("/") || help.startsWith("http://")) {
            // A help page of its own: a link to it, not its address as text.
            h.page = "<p class=\"errorHelp\"><a href=\"" + std::string(Html::escape(help).c_str()) +
                     "\"><i18n>How to solve this problem</i18n></a></p>\n";
        } else {
            // Square brackets in a help text mark an inset: "[" opens a shaded table and "]"
            // closes it.
            h.replace("[", "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n");
            h.replace("]", "\n</tr></td></table>\n");
        }
        t.replace("<!-- firstErrorHelp -->", h.page);
    }
    // An empty result leaves the marker in place for the clean-up loop below.
    std::string menu = loadLocalizedOptional(context.request.acceptLanguage, joinPath(httpDir, "config/menu"));
    if (!menu.empty())
        t.replace("<!-- menu -->", menu);
    if (context.formApplied)
        t.replace("<!-- log -->", Html::escape(Log::process().takeMemoryLog()));
    std::string box = loadLocalizedOptional(context.request.acceptLanguage, joinPath(httpDir, "config/writeBox"));
    if (!box.empty())
        t.replace("<!-- writeBox -->", box);
    {
        // One lock covers both steps, so that the labels name the same writers as the rows.
        std::lock_guard<std::mutex> table(c.writerTableLock);
        if (t.replace("<!-- writers -->", ConfigPages::writerTable(c)) > 0)
            labelSpeedSelectors(t);
    }
    // What the editor said about the typed password ("Invalid password",
    // "Do not match"), beside the password field.
    t.replace("<!-- passwordMessage -->", c.item("password").editorMessage);
    // Has to come before fillCheckBoxes, which would turn the marker into a check box named
    // supportMessage.
    fillSupportMessage(context);
    // Part markers that had nothing to show must not be taken for check
    // boxes below.
    for (const char* unused : {"<!-- firstErrorHelp -->", "<!-- menu -->", "<!-- log -->", "<!-- writeBox -->"})
        t.replace(unused, "");
    // Filled ahead of fillConfigValues, which takes the names still left between @ signs for
    // configuration keys.
    t.replace("@GROUP@", Html::escape(c.groupName));
    t.replace("@USER@", Html::escape(c.userName));
    // The values are escaped, so none of them can bring a comment that fillCheckBoxes would turn
    // into a box.
    fillConfigValues(t);
    fillCheckBoxes(t);
}

void common(PageContext& context)
{
    Template& t = context.page;
    Config& c = config();
    const String& httpDir = c.active().httpDir;
    AcceptLanguage& languages = context.request.acceptLanguage;

    // The fragment takes the place of the head tag and has to contain one itself, because the
    // refresh below searches for it again.
    std::string head = loadLocalizedOptional(languages, joinPath(httpDir, "head"));
    if (!head.empty())
        t.replace("<head>", head);
    if (context.interval >= 0) {
        // Only browsers without scripts reload the page; the others keep it
        // current from /status.json (status.js).
        String refresh("<head>\n<noscript><meta http-equiv=\"Refresh\" content=\"");
        // @SERVER@ and @PORT@ are filled by the marker loop further down, so the refresh has to be
        // inserted before it.
        refresh.append(context.interval).append("; url=http://@SERVER@:@PORT@/status.html?interval=");
        refresh.append(context.interval).append("\"></noscript>");
        t.replace("<head>", refresh);
    }
    t.replace("href=\"/default.css\"", String("href=\"").append(Html::escape(c.active().cssFile)).append("\""));
    std::string header = loadLocalizedOptional(languages, joinPath(httpDir, "header"));
    // The header fragment replaces the body tag and so has to bring its own. Without a header the
    // plain tag is written back in front of the box.
    String box = messageBox(context);
    if (!header.empty() || !box.isEmpty())
        t.replace("<body>", (header.empty() ? std::string("<body>") : header) + box.str());
    fillSupportMessage(context);
    std::string footer = loadLocalizedOptional(languages, joinPath(httpDir, "footer"));
    if (!footer.empty())
        t.replace("</body>", footer);

    const String& logo = c.active().logoURL;
    String language = clientLanguage(languages);
    struct Marker {
        const char* name;
        String text;
    };
    t.replace("@AUTHOR@", author);
    t.replace("@AUTHORHOME@", authorHome);
    replaceDirectory(t, "@CONFIGDIR@", c.configDir);
    replaceDirectory(t, "@HTTPDIR@", httpDir);
    const Marker markers[] = {
        {"<!-- logo -->",
         logo.isEmpty() ? String()
                        : String("<img align=\"right\" src=\"").append(Html::escape(logo)).append("\" alt=\"Logo\">")},
        {"@LANGUAGE@", Html::escape(language)},
        {"@COUNTRY@", Html::escape(languages.clientCountry)},
        {"@LOCALES@", locales(languages)},
        {"@SERVER@", Html::escape(context.host)},
        {"@PORT@", String().append(c.active().portNo)},
        {"@PRODUCT@", product},
        {"@PROJECTHOME@", projectHome},
        {"@StringBufferExisting@", String().appendInt64(StringBuffer::aliveCount())},
        {"@StringBufferNo@", String().appendInt64(static_cast<int64_t>(StringBuffer::createdCount()))},
        {"@VERSION@", version},
    };
    for (const Marker& m : markers) {
        // Without a text these two markers stay in the page. The others are replaced even by an
        // empty text, for example @COUNTRY@ when there is no country.
        if (m.text.isEmpty() && (std::string_view(m.name) == "<!-- logo -->" || std::string_view(m.name) == "@SERVER@"))
            continue;
        t.replace(m.name, m.text);
    }
    // Comes after the message box and the support message, which hold i18n elements, and before
    // the date and time, so that translated text may contain those elements too.
    if (t.contains("<i18n>"))
        translatePage(languages, t.page);
    // The day element decides for the whole date: year and month are filled only on a page that
    // has it.
    if (t.contains("<dd/>")) {
        t.replace("<yyyy/>", localTime("%Y"));
        t.replace("<mm/>", localTime("%m"));
        t.replace("<dd/>", localTime("%d"));
    }
    t.replace("<time/>", localTime("%H:%M:%S"));
    // Every page a standards-mode document in the language it is shown in.
    if (!context.uri.endsWith(".jnlp")) {
        // Just the first plain tag is changed, and 6 is its length. A tag that has attributes
        // already is kept as it is.
        size_t html = t.page.find("<html>");
        if (html != std::string::npos)
            t.page.replace(html, 6,
                           "<html lang=\"" + std::string(catalogueLanguage(httpDir, languages).c_str()) + "\">");
        // Searching backwards from position 0 tests only the beginning of the page, so a doctype
        // already there is not doubled.
        if (t.page.find("<html") != std::string::npos && t.page.rfind("<!DOCTYPE", 0) != 0)
            t.page.insert(0, "<!DOCTYPE html>\n");
    }
    // 0xF6 is the Latin-1 code of o with two dots and cannot occur in valid UTF-8, so replacing it
    // by its two-byte form leaves proper UTF-8 text unchanged. It runs last to reach the inserted
    // texts too.
    if (t.contains("utf-8"))
        t.replace("\xF6", "\xC3\xB6");
}

}  // namespace Pages
