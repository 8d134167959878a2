#include "web/ConfigPages.h"

#include "config/Config.h"
#include "web/Html.h"

namespace ConfigPages {

namespace {

class SettingsHtml : public SettingsSink {
public:
    void section(const char* header) override { html.append("<h2>").append(header).append("</h2>\n"); }
    void setting(const char* key, const String& value) override
    {
        html.append(key).append(" = ").append(Html::escape(value)).append("<br>\n");
    }
    String html;
};

}  // namespace

String settingsHtml(const Config& c)
{
    SettingsHtml page;
    page.html.append("\n\n<h1># Configuration of DORizuver</h1>\n\n");
    c.writeSettings(page, false);
    return page.html;
}

String writerTable(const Config& c)
{
    auto cell = [](const String& x) {
        return String("<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">").append(x).append("</td>");
    };
    String rows;
    for (int i = 0; i < c.writerCount && i < Config::maxWriters; ++i) {
        const WriterRecord& w = c.writers[i];
        rows.append("<tr>");
        rows.append(cell(String().append(i + 1)));
        rows.append(cell(Html::escape(w.displayName)));
        for (const char* kind : mediumKindNames)
            rows.append(cell(speedSelector(c, w.deviceKey, kind)));
        rows.append("</tr>");
    }
    return rows;
}

String speedSelector(const Config& c, const String& deviceKey, const char* mediumKind)
{
    String key = String(deviceKey).append(".").append(mediumKind);
    int selected = c.getEditorInt(key.c_str());
    bool dvdReading = key.endsWith(".DVD");
    bool dvdWriting = key.indexOf(".DVD-") >= 0 || key.indexOf(".DVD+") >= 0;
    String text = String("<select name=\"").append(Html::escape(key)).append("\" size=\"1\">");
    text.append("<option value=\"0\">-</option>");
    for (int s = 1; s <= 64; ++s) {
        bool offered = s <= 2 || s % 2 == 0;
        if (s > 16 && s % 4 != 0)
            offered = false;
        if (s > 32 && dvdReading)
            offered = false;
        if (s > 8 && dvdWriting)
            offered = false;
        if (!offered)
            continue;
        text.append("<option");
        if (s == selected)
            text.append(" selected");
        text.append(" value=\"").append(s).append("\">").append(s).append("x</option>");
    }
    text.append("</select>\n");
    return text;
}

}  // namespace ConfigPages
