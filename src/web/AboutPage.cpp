#include "config/Config.h"
#include "web/Html.h"
#include "web/PageContext.h"

namespace {
struct Program {
    const char* name;
    const char* tool;  // whose configured path tells whether it is in use
    const char* home;
    String Config::*version;  // null: the tool checks keep no version
    // The switches that must all be on for the server to use it (as for the
    // tool checks).
    bool Settings::*needs[2];
};

const Program programs[] = {
    {"cdrdao", "cdrdao", "https://cdrdao.sourceforge.net/", nullptr, {&Settings::cdrdao, nullptr}},
    {"cdrecord", "cdrecord", "https://wiki.debian.org/cdrkit", &Config::cdrecordVersion, {nullptr, nullptr}},
    {"dvd+rw-tools",
     "growisofs",
     "http://fy.chalmers.se/~appro/linux/DVD+RW/",
     &Config::dvdToolsVersion,
     {&Settings::dvdSupport, nullptr}},
    {"mkisofs", "mkisofs", "https://wiki.debian.org/cdrkit", &Config::mkisofsVersion, {nullptr, nullptr}},
    {"mpg123",
     "mpg123",
     "https://www.mpg123.de/",
     &Config::mpg123Version,
     {&Settings::audioCDSupport, &Settings::mp3Decoding}},
    {"ogg123",
     "ogg123",
     "https://xiph.org/vorbis/",
     &Config::ogg123Version,
     {&Settings::audioCDSupport, &Settings::oggDecoding}},
    {"sox", "sox", "https://sox.sourceforge.net/", &Config::soxVersion, {&Settings::audioCDSupport, nullptr}},
};

bool inUse(const Config& c, const Program& p)
{
    for (bool Settings::*on : p.needs)
        if (on != nullptr && !(c.active().*on))
            return false;
    return true;
}

// This table's background shows through the cellspacing of innerTable and so draws the grid lines.
const char* const gridTable = "<table bgcolor=\"<i18n>colorTableGrid</i18n>\" border=\"0\">";
const char* const innerTable = "<table border=\"0\" cellpadding=\"5\" cellspacing=\"1\">";
const char* const cellOpen = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
const char* const headerRow = "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">";
}  // namespace

String aboutPage()
{
    Config& c = config();
    String page(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
        "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html>\n<head>\n");
    page.append("<title>DORizuver - <i18n>About</i18n></title>\n<link rel=\"stylesheet\" href=\"/default.css\">\n");
    page.append("</head>\n<body>\n");
    page.append("<h2 align=\"center\">DORizuver 2.6.6</h2>\n");
    page.append("<h3 align=\"center\"><i18n>The CD and DVD writing server of Orvanta</i18n> - ");
    page.append("<a href=\"@PROJECTHOME@\">@PRODUCT@</a></h3>\n");
    page.append("<center>\n").append(gridTable).append("<tr><td>").append(innerTable).append("\n");
    page.append(headerRow).append("<th colspan=\"2\"><i18n>The local</i18n> DORizuver <i18n>uses</i18n></th></tr>\n");
    for (const Program& p : programs) {
        if (!inUse(c, p))
            continue;
        String path;
        try {
            path = c.getToolPath(p.tool);
        } catch (const Exception&) {
            continue;
        }
        if (path.indexOf("dummy") >= 0)
            continue;
        page.append("<tr>").append(cellOpen).append("<a href=\"").append(p.home).append("\">").append(p.name);
        page.append("</a></td>").append(cellOpen);
        String version = p.version ? c.*(p.version) : String();
        page.append(version.isEmpty() ? String("&nbsp;") : Html::escape(version)).append("</td></tr>\n");
    }
    page.append("</table></td></tr></table>\n<br>\n");
    page.append(gridTable).append("<tr><td>").append(innerTable).append("\n").append(headerRow);
    page.append("<th><i18n>Translation</i18n></th><th><i18n>Translator(s)</i18n></th></tr>\n<tr>");
    page.append(cellOpen).append("<i18n>translationName</i18n></td>");
    page.append(cellOpen).append("<i18n>translators</i18n></td></tr>\n");
    page.append("</table></td></tr></table>\n</center>\n</body>\n</html>\n");
    return page;
}
